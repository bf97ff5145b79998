#include "orvane/local_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace plovet::ipc {

namespace {

constexpr size_t kMaxIdleHandles = 8;

// libcurl must be initialised once per process before any handle exists, and not concurrently.
void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks collect for one exchange.
struct Exchange {
  size_t max_reply_bytes = 0;
  bool too_large = false;
  HttpResponse response;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line = Trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (also after an interim 1xx reply) starts the header set afresh.
    exchange->response.headers.clear();
    size_t space = line.find(' ');
    exchange->response.status_line = space == std::string_view::npos ? "" : std::string(Trim(line.substr(space + 1)));
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    AddHeader(exchange->response.headers, Trim(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (exchange->response.body.size() + n > exchange->max_reply_bytes) {
    exchange->too_large = true;
    return 0;  // makes curl abort the transfer
  }
  exchange->response.body.append(data, n);
  return n;
}

// Go's form of a request failure: `Get "http://localhost/x": <cause>`.
std::string FailurePrefix(const HttpRequest& request) {
  std::string method = request.method.empty() ? "Get" : request.method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::tolower(c); });
  method[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(method[0])));
  return method + " \"" + request.url + "\"";
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

const Error& ErrReplyTooLarge() {
  static const Error err("reply too large");
  return err;
}

const Error& ErrTimeLimit() {
  static const Error err("time limit exceeded while awaiting the reply");
  return err;
}

LocalClient::LocalClient(LocalClientOptions options) : options_(std::move(options)) { EnsureCurlInitialised(); }

LocalClient::~LocalClient() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* LocalClient::Borrow() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void LocalClient::Return(void* handle) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<HttpResponse> LocalClient::Do(const HttpRequest& request) {
  const std::string prefix = FailurePrefix(request);
  if (HasLineBreak(request.method) || request.method.find(' ') != std::string::npos) {
    return Fail(Error(prefix + ": invalid method " + request.method));
  }
  HeaderList headers;
  for (const auto& [name, values] : request.headers) {
    if (HasLineBreak(name) || name.find(':') != std::string::npos) {
      return Fail(Error(prefix + ": invalid header name " + name));
    }
    for (const auto& value : values) {
      if (HasLineBreak(value)) return Fail(Error(prefix + ": invalid header value for " + name));
      // curl leaves out a header whose value is empty unless it is written "Name;".
      if (!headers.Append(value.empty() ? name + ";" : name + ": " + value)) {
        return Fail(Error(prefix + ": out of memory"));
      }
    }
  }
  // Headers curl would add by itself that the request did not ask for.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!HasHeader(request.headers, name)) headers.Append(std::string(name) + ":");
  }

  CURL* curl = static_cast<CURL*>(Borrow());
  if (curl == nullptr) return Fail(Error(prefix + ": cannot create a curl handle"));
  curl_easy_reset(curl);

  Exchange exchange;
  exchange.max_reply_bytes = options_.max_reply_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  if (!options_.socket_path.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, options_.socket_path.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_reply_bytes));
  if (options_.timeout) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*options_.timeout).count();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
  }
  const std::string method = request.method.empty() ? "GET" : request.method;
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // A bodiless write still says so (Content-Length: 0): a strict front end answers 411 without it.
    if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  // The handle keeps settings pointing into this frame; clear them before it is shared again.
  curl_easy_reset(curl);
  Return(curl);

  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return Fail(Error::Wrap(prefix + ": reply larger than " + std::to_string(options_.max_reply_bytes) + " bytes",
                              ErrReplyTooLarge()));
    }
    if (code == CURLE_COULDNT_CONNECT && !options_.socket_path.empty() && os_errno != 0) {
      std::string reason = std::strerror(static_cast<int>(os_errno));
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return Fail(Error(prefix + ": dial unix " + options_.socket_path + ": connect: " + reason));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return Fail(Error::Wrap(prefix + ": " + ErrTimeLimit().message() + " (" + detail + ")", ErrTimeLimit()));
    }
    return Fail(Error(prefix + ": " + detail));
  }
  if (status <= 0) return Fail(Error(prefix + ": malformed HTTP reply"));
  exchange.response.status = static_cast<int>(status);
  if (exchange.response.status_line.empty()) exchange.response.status_line = std::to_string(status);
  return std::move(exchange.response);
}

}  // namespace plovet::ipc
