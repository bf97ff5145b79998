#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plovet {

// The number of single-byte insertions, deletions, substitutions and swaps of two neighbouring
// bytes that turn `a` into `b` (optimal string alignment distance): 1 for pullIntervl and
// pullInterval, 1 for pullIntevral and pullInterval. Letter case counts as a difference.
size_t EditDistance(std::string_view a, std::string_view b);

// Of `candidates`, the one nearest to `word` by EditDistance, ignoring letter case, when it is
// near enough to be what was meant: at most a third of the longer word's length apart, and at
// least 2 allowed. The first of equally near candidates wins; empty when none is near.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace plovet
