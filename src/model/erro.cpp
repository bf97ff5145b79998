/*
 * Matches an error by the tail of its text, so that a cause is still recognised after callers have
 * put context in front of it. Is cuts the text after its last colon, and Trim strips white space
 * by asking the two helpers for the byte length of one space at a time until they return 0.
 */
#include "model/erro.h"

#include <string_view>

namespace plovet::erro {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The UTF-8 forms of the other white space characters that Go's strings.TrimSpace removes.
constexpr std::string_view kUnicodeSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

size_t LeadingSpace(std::string_view s) {
  if (!s.empty() && IsSpace(s.front())) return 1;
  for (auto space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

size_t TrailingSpace(std::string_view s) {
  if (!s.empty() && IsSpace(s.back())) return 1;
  for (auto space : kUnicodeSpaces) {
    if (s.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

bool Is(const Error& err, const Error& target) {
  std::string_view text = err.message();
  // "load: read: not found" leaves " not found", which is trimmed to "not found". A target whose
  // own text holds a colon therefore never matches.
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
  return Trim(text) == target.message();
}

}  // namespace plovet::erro
