/*
 * Carries out requests one at a time on a libcurl handle that lives as long as the object. Options
 * stay set on that handle between calls, so Do sets afresh whatever depends on the request. An
 * HTTP error status is still a successful Result; only a failed transfer or a missing handle gives
 * an Error.
 */
#include "bench/socket_http.h"

#include <curl/curl.h>

namespace plovet::bench {

namespace {

// libcurl may deliver a body in several pieces, and treats any return value other than the piece's
// size as a failed write.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

SocketHttp::SocketHttp(std::string socket_path) : socket_path_(std::move(socket_path)), curl_(curl_easy_init()) {}

SocketHttp::~SocketHttp() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

Result<SocketHttp::Reply> SocketHttp::Do(const char* method, const std::string& target, const std::string& body,
                                         const std::vector<std::string>& headers) {
  if (curl_ == nullptr) return Fail(Error("libcurl could not be initialised"));
  Reply reply;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty Expect keeps libcurl from waiting for "100 Continue" on larger bodies.
  list = curl_slist_append(list, "Expect:");
  // The host only completes the URL; the connection goes to the socket path.
  const std::string url = "http://localhost" + target;
  curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, socket_path_.c_str());
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  if (std::string(method) == "GET") {
    // Puts the handle back into GET mode after an earlier request with a body.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl doesn't copy the body, which therefore has to outlive the perform call.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(curl_);
  curl_slist_free_all(list);
  ++requests_;
  if (rc != CURLE_OK) return Fail(Error(std::string(method) + " " + target.substr(0, 80) + ": " + curl_easy_strerror(rc)));
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace plovet::bench
