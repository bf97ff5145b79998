#include "base/pattern.h"

#include "base/utf8.h"

namespace plovet {

const Error& ErrBadPattern() {
  static const Error err("syntax error in pattern");
  return err;
}

namespace {

struct Chunk {
  bool star = false;
  std::string_view text;
};

// Splits off the next run of stars and the literal chunk that follows it, up to the next star
// outside a class.
Chunk ScanChunk(std::string_view& pattern) {
  Chunk chunk;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    chunk.star = true;
  }
  bool in_range = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  chunk.text = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// One character of a class, with its escape; fails on an end, '-' or ']' where a character belongs.
Result<char32_t> ClassChar(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return Fail(ErrBadPattern());
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return Fail(ErrBadPattern());
  }
  const Utf8Rune rune = DecodeUtf8(chunk);
  chunk.remove_prefix(rune.size);
  if (!rune.valid || chunk.empty()) return Fail(ErrBadPattern());
  return rune.value;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// Matches the chunk against the start of s. After a mismatch it keeps walking the chunk only to
// check its syntax.
Result<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const Utf8Rune rune = DecodeUtf8(s);
          r = rune.value;
          s.remove_prefix(rune.size);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int ranges = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = ClassChar(chunk);
          if (!lo) return Fail(lo.error());
          char32_t hi = *lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            auto h = ClassChar(chunk);
            if (!h) return Fail(h.error());
            hi = *h;
          }
          if (*lo <= r && r <= hi) match = true;
          ++ranges;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(DecodeUtf8(s).size);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return Fail(ErrBadPattern());
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

}  // namespace

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk chunk = ScanChunk(pattern);
    if (chunk.star && chunk.text.empty()) return name.find('/') == std::string_view::npos;

    auto here = MatchChunk(chunk.text, name);
    // The last chunk must use up the name; otherwise a later position after the star may still do.
    if (here && here->ok && (here->rest.empty() || !pattern.empty())) {
      name = here->rest;
      continue;
    }
    if (!here) return Fail(here.error());

    bool advanced = false;
    if (chunk.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto later = MatchChunk(chunk.text, name.substr(i + 1));
        if (later && later->ok) {
          if (pattern.empty() && !later->rest.empty()) continue;
          name = later->rest;
          advanced = true;
          break;
        }
        if (!later) return Fail(later.error());
      }
    }
    if (advanced) continue;

    // No match: the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      const Chunk rest = ScanChunk(pattern);
      auto check = MatchChunk(rest.text, "");
      if (!check) return Fail(check.error());
    }
    return false;
  }
  return name.empty();
}

}  // namespace plovet
