#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/text_format.h"

namespace plovet::metrics {

// ApiStats counts the local API's answers by route and status. The caller names the route by its
// registered path (few values; unknown paths under one name). Safe from any thread.
class ApiStats {
 public:
  void Count(std::string_view route, int status);
  std::uint64_t Requests(std::string_view route, int status) const;
  void WriteText(TextWriter& out) const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, std::uint64_t> counts_;
};

}  // namespace plovet::metrics
