/*
 * Works on paths purely as text, without looking at the file system. CleanPath builds its result
 * element by element in one pass; JoinPath glues its elements together and leaves the tidying to
 * CleanPath, while URLPath only cuts and does not clean.
 */
#include "base/path.h"

namespace plovet {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // A final "." was taken by the branch above, so path[r + 1] was in range.
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cuts the last element with its slash: "/abc/def" becomes "/abc", and "/abc" stops at
        // dotdot 1 and becomes "/".
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A kept ".." can't be undone by a later one, so the limit moves behind it: "../.." stays
        // whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  // Returned before cleaning, which would turn the empty text into ".".
  if (!any) return "";
  return CleanPath(joined);
}

std::string URLPath(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  return std::string(rest);
}

}  // namespace plovet
