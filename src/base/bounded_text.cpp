#include "base/bounded_text.h"

namespace plovet {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string BoundedText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  // Step back over the continuation bytes of a character that the cut would split (at most three).
  for (int i = 0; i < 3 && cut > 0 && IsContinuationByte(text[cut]); ++i) --cut;
  if (IsContinuationByte(text[cut])) cut = limit;  // not UTF-8 here: cut where the limit says
  std::string bounded(text.substr(0, cut));
  bounded += "...(truncated, " + std::to_string(text.size()) + " bytes)";
  return bounded;
}

}  // namespace plovet
