/*
 * Turns one Record into a single line, either a JSON object or tab-separated text. Both encoders
 * take the time stamp from FormatLogTime and write fields through AppendFields, where the variant
 * type of each value picks its JSON form, so a field reads the same in both formats. The Append
 * helpers extend the caller's string and keep no state of their own. Keys are written in the given
 * order and are not compared, so a repeated key appears twice.
 */
#include "log/encoder.h"

#include <charconv>
#include <ctime>
#include <variant>

#include <fmt/format.h>

#include "base/utf8.h"

namespace plovet::log {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// JSON string escaping: quotes, backslashes, \n \r \t and other control bytes as \u00XX; invalid
// UTF-8 becomes U+FFFD; everything else is kept.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // With a signed char, bytes from 0x80 up would be negative, pass the test below as ASCII and
    // never reach the UTF-8 decoder.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '\\' && b != '"') {
        out += static_cast<char>(b);
      } else if (b == '\\' || b == '"') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
      }
      ++i;
      continue;
    }
    const Utf8Rune rune = DecodeUtf8(s.substr(i));
    if (!rune.valid) {
      out += "\\ufffd";
      // Only one byte is skipped, so decoding resumes right after the bad byte and valid text
      // behind it is kept.
      i += 1;
      continue;
    }
    out.append(s.substr(i, rune.size));
    i += rune.size;
  }
  out += '"';
}

// Seconds with the shortest fraction that reads back exactly (1.5, 0.001, 30).
std::string FormatSeconds(Duration d) {
  const double seconds = static_cast<double>(d.count()) / 1e9;
  char buf[64];
  // The fixed format keeps exponents out, so 1 ns is written 0.000000001. A 64-bit nanosecond
  // count has at most ten digits before the point, which fits the buffer easily.
  auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

void AppendValue(std::string& out, const Value& value, std::optional<int> utc_offset) {
  // A type without a branch here would write nothing and leave a key with no value, so a new
  // alternative of Value needs its own branch.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendJsonString(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Duration>) {
          out += FormatSeconds(v);
        } else if constexpr (std::is_same_v<T, SystemTime>) {
          AppendJsonString(out, FormatLogTime(v, utc_offset));
        } else if constexpr (std::is_same_v<T, RawJson>) {
          // The text goes in unchanged and unchecked, so the caller must pass valid JSON. Empty
          // text becomes null because the key before it still needs a value.
          out += v.text.empty() ? "null" : v.text;
        }
      },
      value);
}

// The fields as "k":v pairs separated by commas, without braces.
void AppendFields(std::string& out, const Record& record) {
  for (size_t i = 0; i < record.field_count; ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, record.fields[i].key);
    out += ':';
    AppendValue(out, record.fields[i].value, record.utc_offset_seconds);
  }
}

// Returns the offset in force at t, not the current one, so a stamp from the other side of a
// daylight-saving change keeps its own offset.
int LocalOffsetSeconds(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::DPanic: return "dpanic";
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
  }
  return "unknown";
}

std::string_view CapitalLevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::DPanic: return "DPANIC";
    case Level::Panic: return "PANIC";
    case Level::Fatal: return "FATAL";
  }
  return "UNKNOWN";
}

std::string FormatLogTime(SystemTime t, std::optional<int> utc_offset_seconds) {
  // Flooring instead of truncating toward zero keeps the millisecond part between 0 and 999 for
  // times before 1970 too.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  const time_t utc = std::chrono::system_clock::to_time_t(secs);
  const int offset = utc_offset_seconds ? *utc_offset_seconds : LocalOffsetSeconds(utc);
  // Shifting the time and then splitting it as UTC gives the wall clock of any offset: 15:29:05
  // with 19800 seconds becomes 20:59:05.
  const time_t shifted = utc + offset;
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is written separately, so hours and minutes must come from the absolute value:
    // -25200 seconds gives 420 minutes and "-0700".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

std::string EncodeJson(const Record& record) {
  std::string out = "{\"level\":\"";
  out += LevelName(record.level);
  out += "\",\"time\":";
  AppendJsonString(out, FormatLogTime(record.time, record.utc_offset_seconds));
  if (!record.name.empty()) {
    out += ",\"source\":";
    AppendJsonString(out, record.name);
  }
  out += ",\"msg\":";
  AppendJsonString(out, record.msg);
  if (record.field_count > 0) {
    out += ',';
    AppendFields(out, record);
  }
  out += "}\n";
  return out;
}

std::string EncodeText(const Record& record) {
  std::string out = FormatLogTime(record.time, record.utc_offset_seconds);
  out += '\t';
  out += CapitalLevelName(record.level);
  out += '\t';
  out += record.msg;
  if (record.field_count > 0) {
    out += "\t{";
    AppendFields(out, record);
    out += '}';
  }
  out += '\n';
  return out;
}

}  // namespace plovet::log
