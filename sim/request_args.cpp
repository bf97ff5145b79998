#include "sim/request_args.h"

namespace plovet::sim {

std::string FirstQuery(const net::Request& request, const std::string& key) {
  auto it = request.query.find(key);
  return it == request.query.end() || it->second.empty() ? "" : it->second.front();
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace plovet::sim
