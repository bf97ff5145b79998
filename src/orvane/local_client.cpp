#include "orvane/local_client.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/duration.h"
#include "orvane/reply_reader.h"

namespace plovet::ipc {

namespace {

constexpr size_t kMaxIdleConnections = 8;
// A reply's status line and header fields; also the longest chunk line accepted.
constexpr size_t kMaxHeadBytes = 1u << 20;
// What one receive asks for: the most a reply holds in memory beyond its kept body.
constexpr size_t kReceiveBytes = 64u << 10;

// Go's form of a request failure: `Get "http://localhost/x": <cause>`.
std::string FailurePrefix(const HttpRequest& request) {
  std::string method = request.method.empty() ? "Get" : request.method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::tolower(c); });
  method[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(method[0])));
  return method + " \"" + request.url + "\"";
}

// A system error's text as Go writes it: strerror with a lower-case first letter.
std::string Reason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// A header value may hold anything but the bytes that would end the field or the head.
bool IsFieldValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Where a request goes and what its request line and Host field say.
struct Target {
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // "80" when the URL names none
  std::string authority;  // the Host field: the host, and the port when the URL names another than 80
  std::string path;       // the path and query, never empty
};

// Parses http://host[:port][/path][?query][#fragment]; the error is the cause alone.
Result<Target> ParseUrl(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
    return Fail(Error("invalid character in URL"));
  }
  size_t scheme_end = url.find("://");
  std::string_view scheme = scheme_end == std::string_view::npos ? "" : url.substr(0, scheme_end);
  if (!EqualsIgnoringCase(scheme, "http")) return Fail(Error("unsupported protocol scheme \"" + std::string(scheme) + "\""));
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('#'));
  size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  Target target;
  target.path = authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (target.path.front() == '?') target.path.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return Fail(Error("user information in a URL is not supported"));

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Fail(Error("invalid host \"" + std::string(authority) + "\""));
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return Fail(Error("no host in URL"));
  if (has_port && !port.empty()) {
    bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(std::string(port)) > 65535) {
      return Fail(Error("invalid port \":" + std::string(port) + "\" after host"));
    }
  }
  target.host = std::string(host);
  target.port = port.empty() ? "80" : std::string(port);
  bool literal6 = host.find(':') != std::string_view::npos;
  target.authority = literal6 ? "[" + target.host + "]" : target.host;
  if (target.port != "80") target.authority += ":" + target.port;
  return target;
}

// The request asks the server to close the connection after its reply.
bool AsksToClose(const HeaderMap& headers) {
  auto it = headers.find("Connection");
  if (it == headers.end()) return false;
  for (const std::string& value : it->second) {
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (EqualsIgnoringCase(token, "close")) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// How one attempt on one connection ended.
struct Attempt {
  Result<HttpResponse> reply = Fail(Error("no exchange"));
  // The peer closed or reset the connection before one byte of a reply came.
  bool closed_before_reply = false;
  // Not one byte of the request was written: the peer cannot have read any of it. A send that
  // failed part way, or a reset after the request went out, only says that the peer left some of
  // it unread: it may have read and acted on its head.
  bool nothing_written = false;
  // The reply left the connection fit for another exchange.
  bool reusable = false;
};

}  // namespace

const Error& ErrReplyTooLarge() {
  static const Error err("reply too large");
  return err;
}

const Error& ErrTimeLimit() {
  static const Error err("time limit exceeded while awaiting the reply");
  return err;
}

namespace {

// One exchange: what it sends, where, and how its failures read.
class Exchange {
 public:
  Exchange(const LocalClientOptions& options, const HttpRequest& request)
      : options_(options), request_(request), prefix_(FailurePrefix(request)) {
    if (options.timeout) {
      deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*options.timeout);
    }
  }

  // Checks the request and writes its head; nothing is sent when it fails.
  Error Prepare() {
    const std::string method = request_.method.empty() ? "GET" : request_.method;
    if (!IsToken(method)) return Error(prefix_ + ": invalid method " + request_.method);
    for (const auto& [name, values] : request_.headers) {
      if (!IsToken(name)) return Error(prefix_ + ": invalid header name " + name);
      for (const auto& value : values) {
        if (!IsFieldValue(value)) return Error(prefix_ + ": invalid header value for " + name);
      }
    }
    auto target = ParseUrl(request_.url);
    if (!target) return Error(prefix_ + ": " + target.error().message());
    target_ = std::move(*target);
    peer_ = options_.socket_path.empty() ? "tcp " + target_.host + " " + target_.port : "unix " + options_.socket_path;

    bodiless_reply_ = method == "HEAD";
    safe_to_repeat_ = method == "GET" || method == "HEAD";
    // A bodiless write still says so (Content-Length: 0): a strict front end answers 411 without it.
    send_body_ = !bodiless_reply_ && (!request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH");
    head_ = method + " " + target_.path + " HTTP/1.1\r\n";
    if (!HasHeader(request_.headers, "Host")) head_ += "Host: " + target_.authority + "\r\n";
    for (const auto& [name, values] : request_.headers) {
      // The body's framing is this client's to write.
      std::string canonical = CanonicalHeaderKey(name);
      if (canonical == "Content-Length" || canonical == "Transfer-Encoding") continue;
      for (const auto& value : values) head_ += value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
    }
    if (send_body_) head_ += "Content-Length: " + std::to_string(request_.body.size()) + "\r\n";
    head_ += "\r\n";
    keep_open_ = !AsksToClose(request_.headers);
    return Error();
  }

  const std::string& peer() const { return peer_; }
  bool keep_open() const { return keep_open_; }
  // A request whose second delivery does no harm.
  bool safe_to_repeat() const { return safe_to_repeat_; }

  // Opens a new connection to the peer.
  Result<StreamSocket> Dial() {
    StreamSocket socket;
    if (!options_.socket_path.empty()) {
      int err = socket.ConnectUnix(options_.socket_path, deadline_);
      if (err == 0) return socket;
      if (IsTimeLimit(err)) return Fail(TimeLimit("while connecting"));
      return Fail(Error(prefix_ + ": dial unix " + options_.socket_path + ": connect: " + Reason(err)));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(target_.host.c_str(), target_.port.c_str(), &hints, &found);
    if (rc != 0) {
      std::string reason = rc == EAI_SYSTEM ? Reason(errno) : ::gai_strerror(rc);
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return Fail(Error(prefix_ + ": dial tcp: lookup " + target_.host + ": " + reason));
    }
    int err = EHOSTUNREACH;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      err = socket.Connect(a->ai_addr, a->ai_addrlen, deadline_);
      if (err == 0 || IsTimeLimit(err)) break;
    }
    ::freeaddrinfo(found);
    if (err == 0) return socket;
    if (IsTimeLimit(err)) return Fail(TimeLimit("while connecting"));
    std::string address = target_.host.find(':') != std::string::npos ? "[" + target_.host + "]" : target_.host;
    return Fail(Error(prefix_ + ": dial tcp " + address + ":" + target_.port + ": connect: " + Reason(err)));
  }

  // Sends the request and reads its reply on `socket`.
  Attempt Run(StreamSocket& socket) {
    Attempt attempt;
    size_t written = 0;
    int send_err =
        socket.SendAll(head_, send_body_ ? std::string_view(request_.body) : std::string_view(), deadline_, written);
    attempt.nothing_written = written == 0;
    if (IsTimeLimit(send_err)) {
      attempt.reply = Fail(TimeLimit("while sending the request"));
      return attempt;
    }
    if (send_err != 0 && send_err != EPIPE && send_err != ECONNRESET) {
      attempt.reply = Fail(Error(prefix_ + ": write: " + Reason(send_err)));
      return attempt;
    }
    // A peer that closed its end may still have answered first (a refusal before the whole body
    // came): its reply is read before the failed send is reported.
    auto failed = [&](Error read_error) {
      attempt.reply = Fail(send_err != 0 ? Error(prefix_ + ": write: " + Reason(send_err)) : std::move(read_error));
      return attempt;
    };

    ReplyReader reader(options_.max_reply_bytes, kMaxHeadBytes, bodiless_reply_);
    auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBytes);
    while (true) {
      size_t got = 0;
      int err = socket.Receive(buffer.get(), kReceiveBytes, deadline_, got);
      if (IsTimeLimit(err)) {
        attempt.reply = Fail(TimeLimit(reader.taken() == 0 ? "with no reply"
                                                           : "with " + std::to_string(reader.taken()) + " bytes of the reply received"));
        return attempt;
      }
      if (err != 0) {
        attempt.closed_before_reply = reader.taken() == 0 && err == ECONNRESET;
        return failed(Error(prefix_ + ": read: " + Reason(err)));
      }
      if (got == 0 && reader.taken() == 0) {
        attempt.closed_before_reply = true;
        return failed(Error(prefix_ + ": EOF"));
      }
      switch (reader.Take(std::string_view(buffer.get(), got))) {
        case ReplyReader::State::kMore:
          continue;
        case ReplyReader::State::kDone:
          attempt.reusable = send_err == 0 && reader.reusable();
          attempt.reply = std::move(reader.response());
          return attempt;
        case ReplyReader::State::kTooLarge:
          attempt.reply = Fail(Error::Wrap(
              prefix_ + ": reply larger than " + std::to_string(options_.max_reply_bytes) + " bytes", ErrReplyTooLarge()));
          return attempt;
        case ReplyReader::State::kMalformed:
          return failed(Error(prefix_ + (got == 0 ? ": unexpected EOF" : ": malformed HTTP reply")));
      }
    }
  }

 private:
  // ETIMEDOUT stands for this client's own limit only when it has one; without one it is the
  // system's (a TCP connect that got no answer).
  bool IsTimeLimit(int err) const { return err == ETIMEDOUT && deadline_.has_value(); }

  Error TimeLimit(const std::string& when) const {
    return Error::Wrap(prefix_ + ": " + ErrTimeLimit().message() + " (" + FormatDuration(*options_.timeout) + " passed " + when + ")",
                       ErrTimeLimit());
  }

  const LocalClientOptions& options_;
  const HttpRequest& request_;
  const std::string prefix_;
  Deadline deadline_;
  Target target_;
  std::string peer_;
  std::string head_;
  bool bodiless_reply_ = false;
  bool safe_to_repeat_ = false;
  bool send_body_ = false;
  bool keep_open_ = true;
};

}  // namespace

LocalClient::LocalClient(LocalClientOptions options) : options_(std::move(options)) {}

LocalClient::~LocalClient() = default;

StreamSocket LocalClient::Borrow(const std::string& peer) {
  while (true) {
    StreamSocket socket;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const IdleConnection& c) { return c.peer == peer; });
      if (it == idle_.rend()) return socket;
      socket = std::move(it->socket);
      idle_.erase(std::next(it).base());
    }
    // One the peer has closed (or written to unasked) while it waited is of no use.
    if (socket.IdleAndOpen()) return socket;
  }
}

void LocalClient::Return(const std::string& peer, StreamSocket socket) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(IdleConnection{peer, std::move(socket)});
}

Result<HttpResponse> LocalClient::Do(const HttpRequest& request) {
  Exchange exchange(options_, request);
  if (Error err = exchange.Prepare()) return Fail(std::move(err));
  for (int attempt = 0;; ++attempt) {
    StreamSocket socket = attempt == 0 ? Borrow(exchange.peer()) : StreamSocket();
    const bool reused = socket.is_open();
    if (!reused) {
      auto dialed = exchange.Dial();
      if (!dialed) return Fail(std::move(dialed.error()));
      socket = std::move(*dialed);
    }
    Attempt outcome = exchange.Run(socket);
    // A kept connection that the peer ended before any reply: the request goes once more, on a new
    // connection, only when none of it was written or a second delivery does no harm. A write that
    // the peer may have read in part is a transport failure for the caller to judge.
    if (!outcome.reply && reused && outcome.closed_before_reply &&
        (outcome.nothing_written || exchange.safe_to_repeat())) {
      continue;
    }
    if (outcome.reply && outcome.reusable && exchange.keep_open()) Return(exchange.peer(), std::move(socket));
    return std::move(outcome.reply);
  }
}

}  // namespace plovet::ipc
