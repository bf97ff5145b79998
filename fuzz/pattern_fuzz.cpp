// Shell patterns: the input is a pattern and a name separated by the first NUL byte. A malformed
// pattern is an error whatever the name; a pattern without special characters matches exactly
// itself.
#include "base/pattern.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  auto matched = MatchPattern(pattern, name);
  auto against_empty = MatchPattern(pattern, "");
  Require(matched.has_value() == against_empty.has_value(), "whether a pattern is malformed does not depend on the name");
  if (!matched) {
    Require(matched.error().Has(ErrBadPattern()), "a malformed pattern gives the pattern syntax error");
    return 0;
  }
  if (pattern.find_first_of("*?[\\") == std::string_view::npos) {
    Require(*matched == (pattern == name), "a literal pattern matches exactly itself");
  }
  return 0;
}
