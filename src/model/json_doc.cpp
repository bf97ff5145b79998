/*
 * Turns JSON text into a tree of values that keep their source text, and writes generic values
 * back as JSON in Go's style. The parser makes one recursive pass over the text; record decoders
 * then pick members with Find or Get and convert them one at a time, integers and times straight
 * from the raw text. ToGeneric copies a tree into an nlohmann value, and EncodeGeneric writes such
 * a value out. Values point into the parsed text, so the text has to stay alive while they are
 * used. Failures come back as errors with Go's wording.
 */
#include "model/json_doc.h"
#include "model/json_type_error.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plovet::jsondoc {

namespace {

// Go allows 10000 levels; every consumer here (tree, copies, encoders) recurses, so a tighter
// limit keeps deep hostile input from exhausting a thread's stack. Real documents nest a few levels.
constexpr int kMaxDepth = 1000;
// A correctly encoded U+FFFD in the input decodes to this same value, so callers of DecodeRune
// must also look at the size: 1 means an invalid byte, 3 the real character.
constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by the range of r: U+00E9 gives 0xC0|0x03 and 0x80|0x29, the bytes C3
// A9. Surrogates and values above U+10FFFF are not checked here, so callers must replace them
// first, as ParseString does for lone surrogates.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i] with Go's rules (no overlong forms, no surrogates, at most
// U+10FFFF). An invalid sequence gives U+FFFD with size 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& size) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c0 = b(0);
  size = 1;
  if (c0 < 0x80) return c0;
  const size_t left = s.size() - i;
  // The length test comes first, so a sequence cut off by the end of the text is never read past
  // its last byte.
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2 and no check
  // of the result is needed.
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) {
    size = 2;
    return ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Rejects overlong forms and surrogates. The size stays 1 then, so the caller moves on by a
    // single byte and the rest is judged afresh: ED A0 80 ends up as three U+FFFD.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      size = 3;
      return r;
    }
    return kReplacement;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // Below 0x10000 the form is overlong, and a lead byte of F4 can still reach past U+10FFFF, so
    // both ends are checked.
    if (r >= 0x10000 && r <= 0x10FFFF) {
      size = 4;
      return r;
    }
  }
  return kReplacement;
}

// Go's quoting of one offending byte in a syntax error.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string out = "'";
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (c < 0x7F) {
        out += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        // The byte is taken as the code point of the same number, not as part of a longer
        // sequence: 0xEF is shown as U+00EF, written C3 AF.
        AppendUtf8(out, c);
      }
  }
  out += "'";
  return out;
}

// Just the four characters JSON allows between tokens; std::isspace would also accept vertical tab
// and form feed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent parser with one cursor, pos_. Each parse method leaves pos_ just behind what
// it read or, for a bad character, on that character, because Invalid quotes whatever stands
// there. Nothing resets the cursor, so one Parser serves one Run.
class Parser {
 public:
  // With the default, keep_ is 1001 while containers deeper than 1000 are refused, so the test
  // depth >= keep_ never holds and the full tree is kept.
  explicit Parser(std::string_view text, int keepDepth = kMaxDepth + 1) : s_(text), keep_(keepDepth) {}

  Result<Value> Run() {
    Value v;
    if (Error err = ParseValue(v, 0)) return Fail(err);
    SkipSpace();
    if (pos_ < s_.size()) return Fail(Invalid("after top-level value"));
    return v;
  }

 private:
  // Reads s_[pos_] without a check, so callers must rule out the end of the text first and return
  // Eof() for it.
  Error Invalid(std::string_view context) const {
    return Error("invalid character " + QuoteChar(static_cast<unsigned char>(s_[pos_])) + " " + std::string(context));
  }
  static Error Eof() { return Error("unexpected end of JSON input"); }

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // depth counts the containers around this value, 0 at the top; an array or object passes its own
  // level, one more, to its children. v must be a fresh Value, since the branches set only the
  // fields of their own kind.
  Error ParseValue(Value& v, int depth) {
    SkipSpace();
    if (pos_ >= s_.size()) return Eof();
    const size_t start = pos_;
    Error err;
    switch (s_[pos_]) {
      case '{': err = ParseObject(v, depth + 1); break;
      case '[': err = ParseArray(v, depth + 1); break;
      case '"':
        v.kind = Kind::String;
        err = ParseString(v.text);
        break;
      case 't':
        v.kind = Kind::Bool;
        v.boolean = true;
        err = ParseLiteral("true");
        break;
      case 'f':
        v.kind = Kind::Bool;
        err = ParseLiteral("false");
        break;
      case 'n':
        v.kind = Kind::Null;
        err = ParseLiteral("null");
        break;
      default:
        if (s_[pos_] == '-' || IsDigit(s_[pos_])) {
          v.kind = Kind::Number;
          err = ParseNumber();
        } else {
          return Invalid("looking for beginning of value");
        }
    }
    if (err) return err;
    // start was taken after the leading space and pos_ now stands right behind the value, so raw
    // holds the value without the white space around it. It is set only on success.
    v.raw = s_.substr(start, pos_ - start);
    return {};
  }

  // pos_ moves along with i so that an error names the first differing character: "trxe" stops at
  // 'x' with 'u' expected.
  Error ParseLiteral(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= s_.size()) return Eof();
      if (s_[pos_] != word[i]) {
        return Invalid("in literal " + std::string(word) + " (expecting " + QuoteChar(word[i]) + ")");
      }
    }
    return {};
  }

  // Only checks the grammar and moves pos_; the digits stay in raw and are converted later for the
  // type that is asked for, so a large integer loses nothing here. ParseValue has already seen a
  // '-' or a digit.
  Error ParseNumber() {
    if (s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return Eof();
      if (!IsDigit(s_[pos_])) return Invalid("in numeric literal");
    }
    // A zero ends the integer part. For "01" the number is just 0, and the 1 is then reported by
    // the caller as a character after the value.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return Eof();
      if (!IsDigit(s_[pos_])) return Invalid("after decimal point in numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return Eof();
      if (!IsDigit(s_[pos_])) return Invalid("in exponent of numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    return {};
  }

  // Four hex digits at pos_; -1 when they are not there.
  int ReadU4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int r = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = HexValue(s_[at + k]);
      if (h < 0) return -1;
      r = r * 16 + h;
    }
    return r;
  }

  // Appends to out without clearing it, so callers pass an empty string. On success pos_ is behind
  // the closing quote.
  Error ParseString(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return Eof();
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return Eof();
        const char e = s_[pos_];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            // Checks the digits one by one to tell a text that ends early from a wrong digit, and
            // puts pos_ on the wrong digit for the message. After this loop ReadU4 cannot return
            // -1 for them.
            for (size_t k = 1; k <= 4; ++k) {
              if (pos_ + k >= s_.size()) return Eof();
              if (HexValue(s_[pos_ + k]) < 0) {
                pos_ += k;
                return Invalid("in \\u hexadecimal character escape");
              }
            }
            char32_t r = static_cast<char32_t>(ReadU4(pos_ + 1));
            // pos_ now stands on the last hex digit; the shared step after the switch moves past
            // it.
            pos_ += 4;
            if (r >= 0xD800 && r < 0xE000) {
              // A surrogate must be followed by its low half written as an escape too.
              const bool pair = r < 0xDC00 && pos_ + 2 < s_.size() && s_[pos_ + 1] == '\\' && s_[pos_ + 2] == 'u';
              const int low = pair ? ReadU4(pos_ + 3) : -1;
              if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                // Skips the second escape, six characters from its backslash to its last digit.
                pos_ += 6;
              } else {
                r = kReplacement;
              }
            }
            AppendUtf8(out, r);
            break;
          }
          default:
            return Invalid("in string escape code");
        }
        ++pos_;
        continue;
      }
      if (c < 0x80) {
        // A run of plain characters is copied at once.
        size_t end = pos_ + 1;
        // The characters that end the run are those the outer loop treats specially. The first one
        // is already known to be plain, so each run moves pos_ forward.
        while (end < s_.size()) {
          const unsigned char d = static_cast<unsigned char>(s_[end]);
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
          ++end;
        }
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      size_t size = 1;
      const char32_t r = DecodeRune(s_, pos_, size);
      // An invalid byte becomes the three bytes EF BF BD, while a valid sequence, a real U+FFFD
      // included, is copied as written.
      if (r == kReplacement && size == 1) {
        AppendUtf8(out, kReplacement);
      } else {
        out.append(s_.substr(pos_, size));
      }
      pos_ += size;
    }
  }

  Error ParseArray(Value& v, int depth) {
    // Tested before any child is read, which bounds the recursion: level 1000 is accepted, level
    // 1001 fails.
    if (depth > kMaxDepth) return Error("exceeded max depth");
    v.kind = Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ >= s_.size()) return Eof();
    if (s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      Value item;
      // After a comma the loop comes straight back here, so a value is required and "[1,]" fails
      // at the ']'.
      if (Error err = ParseValue(item, depth)) return err;
      // The element has been checked in full by now, so flattening drops data but no syntax error.
      // With keepDepth 1, the elements of a top-level array (depth 1) are flattened one after
      // another, and only one element's tree exists at a time.
      if (depth >= keep_) Flatten(item);
      v.items.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= s_.size()) return Eof();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return Invalid("after array element");
    }
  }

  Error ParseObject(Value& v, int depth) {
    if (depth > kMaxDepth) return Error("exceeded max depth");
    v.kind = Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ >= s_.size()) return Eof();
    if (s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) return Eof();
      // Also reached after a comma, so a trailing comma as in {"a":1,} is an error here.
      if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
      std::string key;
      if (Error err = ParseString(key)) return err;
      SkipSpace();
      if (pos_ >= s_.size()) return Eof();
      if (s_[pos_] != ':') return Invalid("after object key");
      ++pos_;
      Value member;
      if (Error err = ParseValue(member, depth)) return err;
      if (depth >= keep_) Flatten(member);
      // Duplicate keys are all stored, in order; Find and Get decide later which one counts.
      v.members.emplace_back(std::move(key), std::move(member));
      SkipSpace();
      if (pos_ >= s_.size()) return Eof();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return Invalid("after object key:value pair");
    }
  }

  // Keeps only what a raw value needs: its kind and its text.
  static void Flatten(Value& v) {
    // Assigning a new value over v releases its children and decoded text. raw can be carried over
    // because it views the source text and not v.
    Value flat;
    flat.kind = v.kind;
    flat.raw = v.raw;
    v = std::move(flat);
  }

  std::string_view s_;
  int keep_;
  size_t pos_ = 0;
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

void AppendGoString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Besides control characters, Go escapes these three so that the JSON can be embedded in
          // HTML. 0x7F is written as it is.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t size = 1;
    const char32_t r = DecodeRune(s, i, size);
    if (r == kReplacement && size == 1) {
      // An invalid byte is written as this six-character escape, whereas a real U+FFFD is copied
      // as its three bytes.
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Both are legal inside JSON strings but were line ends in older JavaScript, so Go escapes
      // them.
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, size));
    }
    i += size;
  }
  out += '"';
}

// Appends while it walks the value, so after an error out holds a partial text. EncodeGeneric
// drops it and returns only the error.
Error EncodeInto(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return {};
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case nlohmann::json::value_t::number_integer:
      // Integers are written from their own type and not through a double, which would lose digits
      // above 2^53.
      out += std::to_string(v.get<int64_t>());
      return {};
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return {};
    case nlohmann::json::value_t::number_float: {
      auto text = FormatFloat(v.get<double>());
      if (!text) return text.error();
      out += *text;
      return {};
    }
    case nlohmann::json::value_t::string:
      AppendGoString(out, v.get_ref<const std::string&>());
      return {};
    case nlohmann::json::value_t::binary:
      return Error("json: unsupported type: binary");
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (Error err = EncodeInto(out, item)) return err;
      }
      out += ']';
      return {};
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // The sorted key order comes from nlohmann::json itself, whose default object is a std::map;
      // nothing is sorted here.
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendGoString(out, key);
        out += ':';
        if (Error err = EncodeInto(out, item)) return err;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

#if defined(__clang__)
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
#endif

// Searches from the back so that the last duplicate wins. The pointer refers into members and is
// valid only while that vector is unchanged.
const Value* Value::Find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

// For "a":{...} followed by "a":null this gives the object, where Find gives the null. The final
// Find returns a null member if there is one, else nullptr.
const Value* Value::Get(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key && it->second.kind != Kind::Null) return &it->second;
  }
  return Find(key);
}

Result<Value> Parse(std::string_view text) { return Parser(text).Run(); }

Result<Value> ParseShallow(std::string_view text, int keepDepth) { return Parser(text, keepDepth).Run(); }

Error TypeError(const Value& v, const Field& field, std::string_view type) {
  std::string what = KindName(v.kind);
  // The number's text is added only for integer targets: 1.5 read as int64 says "number 1.5", but
  // a number read as a string says just "number".
  if (v.kind == Kind::Number && type.starts_with("int")) what += " " + std::string(v.raw);
  return Error("json: cannot unmarshal " + what + " into Go struct field " + std::string(field.record) + "." +
               std::string(field.path) + " of type " + std::string(type));
}

Error NotOfType(const Value& v, std::string_view type) {
  return Error("json: cannot unmarshal " + std::string(KindName(v.kind)) + " into Go value of type " + std::string(type));
}

Error NotAnObject(const Value& v, std::string_view type) {
  const char* kind = v.kind == Kind::Array    ? "array"
                     : v.kind == Kind::String ? "string"
                     : v.kind == Kind::Number ? "number"
                                                       : "bool";
  return Error("json: cannot unmarshal " + std::string(kind) + " into Go value of type " + std::string(type));
}

// Like the decoders below, it writes to out only on success, so a default set beforehand survives
// an absent member, a null and an error.
Error DecodeString(const Value* v, const Field& field, std::string& out) {
  if (v == nullptr || v->kind == Kind::Null) return {};
  if (v->kind != Kind::String) return TypeError(*v, field, "string");
  out = v->text;
  return {};
}

Error DecodeBool(const Value* v, const Field& field, bool& out) {
  if (v == nullptr || v->kind == Kind::Null) return {};
  if (v->kind != Kind::Bool) return TypeError(*v, field, "bool");
  out = v->boolean;
  return {};
}

Error DecodeInt64(const Value* v, const Field& field, int64_t& out) {
  if (v == nullptr || v->kind == Kind::Null) return {};
  if (v->kind != Kind::Number) return TypeError(*v, field, "int64");
  int64_t n = 0;
  const char* first = v->raw.data();
  const char* last = first + v->raw.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  // The whole raw text must be used up. For 1.5 the conversion stops at the dot, and 1e3 stops at
  // the e, so both are refused; 9223372036854775808 sets ec because it is out of range.
  if (ec != std::errc() || ptr != last) return TypeError(*v, field, "int64");
  out = n;
  return {};
}

Error DecodeInt(const Value* v, const Field& field, int& out) {
  if (v == nullptr || v->kind == Kind::Null) return {};
  if (v->kind != Kind::Number) return TypeError(*v, field, "int");
  int64_t n = 0;
  const char* first = v->raw.data();
  const char* last = first + v->raw.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  // Parsed as 64 bits first and then limited, so the cast below cannot change the value:
  // 2147483648 parses but is refused.
  if (ec != std::errc() || ptr != last || n < INT32_MIN || n > INT32_MAX) return TypeError(*v, field, "int");
  out = static_cast<int>(n);
  return {};
}

Error DecodeTime(const Value* v, const Field& field, Time& out) {
  if (v == nullptr || v->kind == Kind::Null) return {};
  if (v->kind != Kind::String) return Error("Time.UnmarshalJSON: input is not a JSON string");
  (void)field;
  auto t = ParseRFC3339(v->raw.substr(1, v->raw.size() - 2));
  if (!t) return t.error();
  out = *t;
  return {};
}

// Has three outcomes: true for an object, false for null or absent, and a failure for any other
// kind. Callers must test for the failure before reading the bool.
Result<bool> ExpectObject(const Value* v, const Field& field, std::string_view type) {
  if (v == nullptr || v->kind == Kind::Null) return false;
  if (v->kind != Kind::Object) return Fail(TypeError(*v, field, type));
  return true;
}

Result<bool> ExpectArray(const Value* v, const Field& field, std::string_view type) {
  if (v == nullptr || v->kind == Kind::Null) return false;
  if (v->kind != Kind::Array) return Fail(TypeError(*v, field, type));
  return true;
}

// Copies the tree recursively, at most as deep as the parser allowed. It needs the children in
// place: an array or object flattened by ParseShallow would come out empty.
Result<nlohmann::json> ToGeneric(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return nlohmann::json(nullptr);
    case Kind::Bool: return nlohmann::json(v.boolean);
    case Kind::String: return nlohmann::json(v.text);
    case Kind::Number: {
      // raw is a slice of a larger text with no terminating zero, which strtod needs, so it is
      // copied first.
      const std::string text(v.raw);
      const double d = std::strtod(text.c_str(), nullptr);
      // Only overflow is an error, as for 1e999. A number too small for a double becomes zero or a
      // value close to it.
      if (std::isinf(d)) return Fail(Error("json: cannot unmarshal number " + text + " into Go value of type float64"));
      return nlohmann::json(d);
    }
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : v.items) {
        auto g = ToGeneric(item);
        if (!g) return g;
        out.push_back(std::move(*g));
      }
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : v.members) {
        auto g = ToGeneric(item);
        if (!g) return g;
        // Members are assigned in document order, so a later duplicate replaces the earlier one,
        // even when the later one is null.
        out[key] = std::move(*g);
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

Result<std::string> FormatFloat(double f) {
  if (std::isnan(f)) return Fail(Error("json: unsupported value: NaN"));
  if (std::isinf(f)) return Fail(Error(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  // Large enough for both forms: the fixed one is used only from 1e-6 to below 1e21, which takes
  // at most 25 characters with sign and 17 digits.
  char buf[64];
  const double a = std::fabs(f);
  std::to_chars_result res;
  // Zero is singled out because it is below 1e-6 and would otherwise be written with an exponent;
  // it comes out as 0 or -0.
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  if (exp) {
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  }
  std::string out(buf, res.ptr);
  if (exp) {
    // Go writes a negative two-digit exponent without its leading zero: e-07 becomes e-7.
    const size_t n = out.size();
    // For "1e-07" the last four characters are e-07 and the 0 goes; 1e-10 has a 1 in that place
    // and stays. Positive exponents start at 21 here, so they have no leading zero.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  }
  return out;
}

std::string QuoteString(std::string_view s) {
  std::string out;
  AppendGoString(out, s);
  return out;
}

Result<std::string> EncodeGeneric(const nlohmann::json& value) {
  std::string out;
  if (Error err = EncodeInto(out, value)) return Fail(err);
  return out;
}

}  // namespace plovet::jsondoc
