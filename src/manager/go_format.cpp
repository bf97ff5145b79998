/*
 * Joins texts by hand: {"a", "b"} gives "[a b]" and no texts give "[]".
 */
#include "manager/go_format.h"

namespace plovet::manager {

std::string GoList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += texts[i];
  }
  return out + "]";
}

}  // namespace plovet::manager
