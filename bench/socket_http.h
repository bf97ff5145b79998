#pragma once

#include <string>
#include <vector>

#include "base/result.h"

typedef void CURL;

namespace plovet::bench {

// SocketHttp sends HTTP requests over one unix socket with one libcurl handle, so the connection
// is reused from request to request. Not safe for concurrent use.
class SocketHttp {
 public:
  struct Reply {
    long status = 0;
    std::string body;
  };

  explicit SocketHttp(std::string socket_path);
  ~SocketHttp();
  SocketHttp(const SocketHttp&) = delete;
  SocketHttp& operator=(const SocketHttp&) = delete;

  // `target` is the path with its query; `headers` are "Name: value" lines.
  Result<Reply> Do(const char* method, const std::string& target, const std::string& body,
                   const std::vector<std::string>& headers);
  size_t requests() const { return requests_; }

 private:
  std::string socket_path_;
  CURL* curl_ = nullptr;
  size_t requests_ = 0;
};

}  // namespace plovet::bench
