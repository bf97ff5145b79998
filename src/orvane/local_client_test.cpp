/*
 * Exercises LocalClient from the outside, through Do, against real sockets. Well-formed exchanges
 * run against a net::Server whose handler echoes the request as text, so the assertions read the
 * wire from the reply body. Broken, oddly framed or short-lived peers are script functions handed
 * to a testing::RawServer, which receive the connection's descriptor and the request already read,
 * and write raw bytes back. Some scripts report through namespace-level state (the recorded heads,
 * the second-request counter, the closed flag), which outlives a case, so the loops that count
 * reset it before each server starts.
 */
#include "orvane/local_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "net/server.h"
#include "testing/fakes.h"
#include "testing/raw_socket.h"

namespace plovet::ipc {
namespace {

using namespace std::chrono_literals;

// Builds the options a test needs. An empty path selects TCP to the URL's host, and leaving out
// the timeout means an exchange has no limit.
LocalClientOptions Options(std::string socket_path, std::optional<Duration> timeout = std::nullopt,
                           size_t max_reply_bytes = 64u << 20) {
  LocalClientOptions options;
  options.socket_path = std::move(socket_path);
  options.timeout = timeout;
  options.max_reply_bytes = max_reply_bytes;
  return options;
}

// A server that echoes what it received, as JSON-free text lines, so tests see the wire.
net::Response Echo(const net::Request& r) {
  std::string text = r.method + " " + r.target + "\n";
  // Each value gets a line of its own, so a header sent twice shows as two adjacent lines, and the
  // brackets make an empty value visible as "X-Unit-Name=[]".
  for (const auto& [name, values] : r.headers) {
    for (const auto& v : values) text += name + "=[" + v + "]\n";
  }
  // The peer line comes last so that a test can cut it off the end of the text and compare two
  // connections.
  text += "body=[" + r.body + "]\npeer=" + r.peer + "\n";
  // The status depends on the path alone, which lets a caller check that a code other than 200
  // comes through.
  net::Response response = net::Response::Text(r.path == "/created" ? 201 : 200, text);
  AddHeader(response.headers, "X-Multi", "a");
  AddHeader(response.headers, "X-Multi", "b");
  return response;
}

TEST(LocalClientTest, EveryRequestGoesToTheSocketWhateverTheHost) {
  testing::TempDir dir;
  net::Server server(Echo);
  ASSERT_FALSE(server.ListenUnix(dir.File("o.sock")));
  ASSERT_FALSE(server.Start());
  LocalClient client(Options(dir.File("o.sock")));

  // The .invalid domain is reserved and never resolves, so a reply can only have come through the
  // unix socket. The host and port stay out of the request line, which carries just
  // "/created?a=1".
  HttpRequest request{"PUT", "http://elsewhere.invalid:9999/created?a=1", {}, R"({"k":1})"};
  SetHeader(request.headers, "Content-Type", "application/json");
  SetHeader(request.headers, "X-Unit-Name", "");
  AddHeader(request.headers, "X-Two", "1");
  AddHeader(request.headers, "X-Two", "2");
  auto reply = client.Do(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->status_line, "201 Created");
  // Both values sit under one name in the order the server added them; a client that joined or
  // overwrote repeated fields would fail here.
  EXPECT_EQ(reply->headers.at("X-Multi"), (std::vector<std::string>{"a", "b"}));
  const std::string& seen = reply->body;
  EXPECT_NE(seen.find("PUT /created?a=1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Unit-Name=[]\n"), std::string::npos) << "an empty header is still sent\n" << seen;
  // The two lines are searched as one string, so this checks their order and adjacency as well as
  // their presence.
  EXPECT_NE(seen.find("X-Two=[1]\nX-Two=[2]\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Content-Type=[application/json]\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(body=[{"k":1}])"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Accept="), std::string::npos) << "no header the caller did not ask for\n" << seen;
  EXPECT_EQ(seen.find("Expect="), std::string::npos) << seen;
}

TEST(LocalClientTest, RequestWithoutBodyHasNoBodyAndNoContentType) {
  testing::TempDir dir;
  net::Server server(Echo);
  ASSERT_FALSE(server.ListenUnix(dir.File("o.sock")));
  ASSERT_FALSE(server.Start());
  LocalClient client(Options(dir.File("o.sock")));
  // POST and PUT are included because they are the methods for which a client might be tempted to
  // invent a Content-Type even with an empty body.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    auto reply = client.Do(HttpRequest{method, "http://localhost/x", {}, ""});
    ASSERT_TRUE(reply.has_value()) << method << ": " << reply.error().message();
    EXPECT_NE(reply->body.find(std::string(method) + " /x\n"), std::string::npos) << reply->body;
    EXPECT_EQ(reply->body.find("Content-Type="), std::string::npos) << method << "\n" << reply->body;
    EXPECT_NE(reply->body.find("body=[]"), std::string::npos);
  }
}

TEST(LocalClientTest, ReusesConnectionsAndServesConcurrentCallers) {
  net::Server server(Echo);
  // Port 0 lets the kernel pick a free port, which server.port() reports once listening.
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  LocalClient client(Options(""));  // TCP to the URL's host
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r";
  // Takes everything from "peer=" to the end of the echo. The request headers here hold no such
  // text, so the first match is the line Echo appended.
  auto peer_of = [](const std::string& body) { return body.substr(body.find("peer=")); };
  auto first = client.Do(HttpRequest{"GET", url, {}, ""});
  auto second = client.Do(HttpRequest{"GET", url, {}, ""});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(peer_of(first->body), peer_of(second->body)) << "the second exchange reuses the connection";

  // Eight threads share one client and make ten exchanges each, so 80 successes means none was
  // lost to two callers holding the same connection. The threads only count, and the assertion
  // runs after the join.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (client.Do(HttpRequest{"GET", url, {}, ""}).has_value()) ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// Scripts of broken peers.
void DropMidReply(int fd, const std::string&) {
  // Announces 100 bytes and sends 10; the connection ends when the script returns, so the client
  // meets the end of the stream with 90 bytes outstanding.
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
}
void NotHttp(int fd, const std::string&) { testing::WriteAll(fd, "SSH-2.0-OpenSSH_9.2\r\nnothing to see here\r\n"); }
// The status line has the right shape and three digits, so only a range check on the value can
// turn it down.
void StatusBelow100(int fd, const std::string&) { testing::WriteAll(fd, "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"); }
// The length announced in the head is already over the 1000-byte bound the test sets.
void HugeReply(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x'));
}
// Hexadecimal 400 is 1024, so the four chunks make 4096 bytes. No total is announced, which means
// the bound has to be applied while the chunks are being decoded; the first one alone exceeds
// 1000.
void HugeChunkedReply(int fd, const std::string&) {
  std::string chunk(1024, 'y');
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 4; ++i) reply += "400\r\n" + chunk + "\r\n";
  testing::WriteAll(fd, reply + "0\r\n\r\n");
}
void NeverAnswer(int fd, const std::string&) {
  // Hold the connection until the client gives up (bounded).
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 5000);
}
void CloseAtOnce(int, const std::string&) {}
// With neither a length nor chunking the body runs until the close, so the client learns its size
// only by reading and has to stop at its bound by itself.
void HugeReplyWithoutLength(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\n\r\n" + std::string(4096, 'z'));
}
// Sends its head a byte at a time, each soon after the last, until the client goes: every wait for
// the next byte is short, only the whole exchange is over the limit.
void Trickle(int fd, const std::string&) {
  // The head is 228 bytes long, and at up to 20 ms a byte it takes over four seconds to send, far
  // beyond the 200 ms limit. A limit that restarted with each read would never fire.
  const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  for (char c : head) {
    if (!testing::WriteAll(fd, std::string(1, c))) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) != 0) return;  // the client closed
  }
}

TEST(LocalClientTest, EveryTransportFailureIsAnErrorAndNoHang) {
  struct Case {
    const char* name;
    testing::RawServer::Script script;
    std::optional<Duration> timeout;
    // The error the failure must carry, or null where any error with the usual prefix will do.
    const Error* sentinel;
  };
  const Case cases[] = {
      {"dropped mid-reply", DropMidReply, std::nullopt, nullptr},
      {"not HTTP", NotHttp, std::nullopt, nullptr},
      {"status below 100", StatusBelow100, std::nullopt, nullptr},
      {"closed without reply", CloseAtOnce, std::nullopt, nullptr},
      {"oversized reply", HugeReply, std::nullopt, &ErrReplyTooLarge()},
      {"oversized chunked reply", HugeChunkedReply, std::nullopt, &ErrReplyTooLarge()},
      {"oversized reply ended by the close", HugeReplyWithoutLength, std::nullopt, &ErrReplyTooLarge()},
      {"time limit", NeverAnswer, 150ms, &ErrTimeLimit()},
      {"reply trickling past the time limit", Trickle, 200ms, &ErrTimeLimit()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::RawServer server(dir.File("o.sock"), c.script);
    // The bound of 1000 lies below the 4096 bytes of the oversized replies and above the 100 that
    // DropMidReply announces, so that case fails for the missing bytes and not for size.
    LocalClient client(Options(dir.File("o.sock"), c.timeout, 1000));
    auto reply = client.Do(HttpRequest{"GET", "http://localhost/api/agent/v1/status", {}, ""});
    ASSERT_FALSE(reply.has_value()) << "status " << reply->status;
    // The prefix writes the method with only its first letter in upper case, then the quoted URL
    // exactly as the caller gave it.
    EXPECT_TRUE(reply.error().message().starts_with("Get \"http://localhost/api/agent/v1/status\": "))
        << reply.error().message();
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(reply.error().Has(*c.sentinel)) << reply.error().message();
    }
    // GET may be repeated after a kept connection is lost, but here the connection was new, so its
    // failure goes straight to the caller without a second connect.
    EXPECT_EQ(server.accepted(), 1);
  }
}

// Two ways a connect can fail must stay distinguishable in the message: no file at the path, and a
// file left by a bound socket that does not listen.
TEST(LocalClientTest, MissingOrRefusingSocketIsAnError) {
  testing::TempDir dir;
  // A socket file with nobody listening on it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string refused = dir.File("refused.sock");
  // Copying at most one byte less than the array leaves the zero from the initialiser in place as
  // the terminator.
  std::strncpy(addr.sun_path, refused.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.File("missing.sock"), "no such file or directory"}, Case{refused, "connection refused"}}) {
    LocalClient client(Options(c.path));
    auto reply = client.Do(HttpRequest{"POST", "http://localhost/idp/clients", {}, ""});
    ASSERT_FALSE(reply.has_value());
    // The whole message is compared, so the operation, the socket path and the wording of the
    // system's reason are all part of what callers may rely on.
    EXPECT_EQ(reply.error().message(),
              "Post \"http://localhost/idp/clients\": dial unix " + c.path + ": connect: " + c.reason);
  }
  ::close(fd);
}

TEST(LocalClientTest, RefusesHeaderInjection) {
  // Nothing exists at this path, so had the client tried to connect first, the error would speak
  // of the dial. Finding the header message shows that the values are checked before connecting.
  LocalClient client(Options("/nonexistent/o.sock"));
  HttpRequest request{"GET", "http://localhost/x", {}, ""};
  // Written out as it stands, the CR LF would end this field and make "Injected: 1" a header of
  // its own.
  SetHeader(request.headers, "X-Evil", "a\r\nInjected: 1");
  auto reply = client.Do(request);
  ASSERT_FALSE(reply.has_value());
  EXPECT_NE(reply.error().message().find("invalid header value"), std::string::npos);
}


// Waits until the client sends more on the connection or closes it; true when it sent more.
bool ClientSendsMore(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A wait that times out or fails counts as the client sending nothing more, which also bounds
  // how long a script can hold its thread.
  if (::poll(&p, 1, 5000) <= 0) return false;
  char c;
  // Peeking leaves the byte in the receive queue. Scripts that go on to read the request still get
  // it whole, and a script that returns instead closes with unread data, which is what the client
  // sees as a reset. A close by the client gives 0 here, hence false.
  return ::recv(fd, &c, 1, MSG_PEEK) > 0;
}

// Chunks of 5 and 6 bytes join to "hello world", the second with an extension to be ignored. The
// connection stays open afterwards, so the client must find the end from the zero chunk and the
// trailer, not from a close.
void ChunkedReply(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
                        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  ClientSendsMore(fd);
}
// Lets reads end in the middle of a size line, a chunk or a CR LF, so a parser that expects whole
// lines from one read fails.
void ChunkedReplyByteByByte(int fd, const std::string&) {
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  for (char c : reply) testing::WriteAll(fd, std::string(1, c));
  ClientSendsMore(fd);
}
// Two interim replies arrive in the same write as the final one. The client has to drop their
// heads, X-Interim included, and keep the bytes that follow for the next head.
void InterimThenFinal(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                        "HTTP/1.1 102 Processing\r\n\r\n"
                        "HTTP/1.1 201 Created\r\nX-Final: 1\r\nContent-Length: 4\r\n\r\ndone");
  ClientSendsMore(fd);
}
void BodyEndedByClose(int fd, const std::string&) { testing::WriteAll(fd, "HTTP/1.0 200 OK\r\n\r\nuntil the end"); }
// The head of a large body, and no body: a client that waits for it runs into its time limit.
void HeadOnly(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n");
  ClientSendsMore(fd);
}

TEST(LocalClientTest, ReadsEveryFramingOfAReply) {
  struct Case {
    const char* name;
    testing::RawServer::Script script;
    const char* method;
    const char* status_line;
    const char* body;
    std::vector<std::string> headers;  // the reply's header names, exactly
  };
  const Case cases[] = {
      {"chunked, trailer dropped", ChunkedReply, "GET", "200 OK", "hello world", {"Transfer-Encoding", "X-A"}},
      {"chunked, a byte at a time", ChunkedReplyByteByByte, "GET", "200 OK", "abc", {"Transfer-Encoding"}},
      {"interim replies skipped", InterimThenFinal, "POST", "201 Created", "done", {"Content-Length", "X-Final"}},
      {"body ended by the close", BodyEndedByClose, "GET", "200 OK", "until the end", {}},
      {"HEAD reply has no body", HeadOnly, "HEAD", "200 OK", "", {"Content-Length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::RawServer server(dir.File("o.sock"), c.script);
    // The limit turns a client that waits for bytes that never come, such as the body of the HEAD
    // reply, into a failure rather than a hang.
    LocalClient client(Options(dir.File("o.sock"), 5s));
    auto reply = client.Do(HttpRequest{c.method, "http://localhost/x", {}, ""});
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->status_line, c.status_line);
    EXPECT_EQ(reply->body, c.body);
    std::vector<std::string> names;
    // The names come out in the order the header container iterates, which is sorted:
    // InterimThenFinal sends X-Final first, yet Content-Length is expected first. Comparing the
    // full list also proves that X-Trailer and X-Interim are absent.
    for (const auto& [name, values] : reply->headers) names.push_back(name);
    EXPECT_EQ(names, c.headers);
  }
}

// What reached the peer: the request head as it was read, one per connection.
std::mutex wire_mu;
std::vector<std::string> wire;
void RecordAndAnswer(int fd, const std::string& request) {
  {
    // The head is recorded before the reply is written, so once Do returns, the last entry belongs
    // to that exchange. The lock is released before the write.
    std::lock_guard lock(wire_mu);
    // Adding 4 keeps the blank line that ends the head and cuts off whatever part of the body came
    // with it.
    wire.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
  }
  // Asking for the close makes each case open a new connection, and with it a new run of this
  // script; a 204 has no body to frame.
  testing::WriteAll(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
}

TEST(LocalClientTest, SendsExactlyTheRequestItWasGiven) {
  struct Case {
    const char* method;
    const char* url;
    const char* body;
    const char* head;
  };
  // Between them the cases pin down that the fragment is dropped, an empty method becomes GET, a
  // missing path becomes "/", and a port in the URL is kept in Host. An empty body yields
  // "Content-Length: 0" for POST but no length for GET, HEAD or DELETE, while DELETE with one byte
  // does announce it.
  const Case cases[] = {
      {"GET", "http://localhost/x?a=1#frag", "", "GET /x?a=1 HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\n\r\n"},
      {"", "http://elsewhere:8080", "", "GET / HTTP/1.1\r\nHost: elsewhere:8080\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\n\r\n"},
      {"POST", "http://localhost/p", "", "POST /p HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\nContent-Length: 0\r\n\r\n"},
      {"PATCH", "http://localhost/p", "{}", "PATCH /p HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\nContent-Length: 2\r\n\r\n"},
      {"DELETE", "http://localhost/d", "", "DELETE /d HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\n\r\n"},
      {"DELETE", "http://localhost/d", "x", "DELETE /d HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\nContent-Length: 1\r\n\r\n"},
      {"HEAD", "http://localhost/h", "", "HEAD /h HTTP/1.1\r\nHost: localhost\r\nX-Empty:\r\nX-Two: 1\r\nX-Two: 2\r\n\r\n"},
  };
  testing::TempDir dir;
  testing::RawServer server(dir.File("o.sock"), RecordAndAnswer);
  LocalClient client(Options(dir.File("o.sock"), 5s));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    HttpRequest request{c.method, c.url, {}, c.body};
    SetHeader(request.headers, "X-Empty", "");
    AddHeader(request.headers, "X-Two", "1");
    AddHeader(request.headers, "X-Two", "2");
    auto reply = client.Do(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->status, 204);
    std::lock_guard lock(wire_mu);
    ASSERT_FALSE(wire.empty());
    // An exact match, so an extra field, a changed order or a space after "X-Empty:" fails.
    EXPECT_EQ(wire.back(), c.head);
  }
}

// Connections that saw a second request, and the scripts that count them.
std::atomic<int> second_requests{0};
// Answers and ends the connection at once; `closed_at_once` says it has.
std::atomic<bool> closed_at_once{false};
void AnswerAndCloseAtOnce(int fd, const std::string&) {
  // The length frames the reply completely, so the client has cause to keep the connection
  // although it is about to end.
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ::shutdown(fd, SHUT_RDWR);
  // Set after the shutdown, so a test that sees true knows the end of the stream is already there
  // for the client to notice.
  closed_at_once = true;
}
// Keeps the connection open after its reply and closes it, unanswered and unread, when the next
// request comes (the race a kept connection runs with a server that ends idle connections): the
// client sees a reset.
void AnswerThenCloseOnNextRequest(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // The count goes up before the script returns and closes, so it is settled by the time the
  // client can see the loss.
  if (ClientSendsMore(fd)) second_requests++;
}
// Reads one request head and the body its Content-Length announces.
void ReadRequest(int fd) {
  std::string request;
  size_t head_end = std::string::npos;
  size_t body_size = 0;
  // Until the blank line is found the first condition alone keeps the loop going, so head_end is
  // not used in the sum while it is npos. A 7-byte body then needs head_end + 4 + 7 bytes in
  // total.
  while (head_end == std::string::npos || request.size() < head_end + 4 + body_size) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
      // One comparison covers two cases: npos is larger than head_end, so a missing field leaves
      // the body size at 0, and a match inside the body is ignored.
      size_t length = request.find("Content-Length: ");
      // The field name with its colon and space is 16 characters long; the number parse stops at
      // the CR.
      if (length < head_end) body_size = std::stoul(request.substr(length + 16));
    }
  }
}
// Like the one above, but reads the next request whole before it closes: the client sees an end of
// file after a request that the peer had.
void AnswerThenReadNextAndClose(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  if (!ClientSendsMore(fd)) return;
  second_requests++;
  ReadRequest(fd);
}

// Like the one above, but reads only the first KiB of the next request (its head) before it closes:
// the client's send of a large body fails part way, after the peer had the head.
void AnswerThenReadTheNextHeadAndClose(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  if (!ClientSendsMore(fd)) return;
  second_requests++;
  char head[1024];
  size_t got = 0;
  // A stream may deliver the head in pieces, so this reads on until a full 1024 bytes have come.
  // Of a 300000-byte body most is then still unsent or unread when the script closes.
  while (got < sizeof head) {
    pollfd p{fd, POLLIN, 0};
    ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(fd, head + got, sizeof head - got, 0) : -1;
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
}

TEST(LocalClientTest, AKeptConnectionEndedBeforeAReplyResendsOnlyWhatThePeerCannotHaveRead) {
  // Every case makes two exchanges: a GET that leaves a kept connection behind, then the request
  // described here, which meets that connection's end.
  struct Case {
    const char* name;
    testing::RawServer::Script script;
    const char* method;
    size_t body_bytes;
    int second_requests;  // requests that went out on the kept connection
    bool sent_again;      // the request went once more, on a fresh connection
  };
  // Only a request safe to repeat goes again once any of it was written: the peer may have read
  // its head and acted on it whatever became of the rest.
  const Case cases[] = {
      {"closed while idle", AnswerAndCloseAtOnce, "POST", 7, 0, false},
      {"reset after the request went out", AnswerThenCloseOnNextRequest, "POST", 7, 1, false},
      {"reset after the request went out", AnswerThenCloseOnNextRequest, "DELETE", 0, 1, false},
      {"reset after the request went out", AnswerThenCloseOnNextRequest, "GET", 0, 1, true},
      {"closed after reading the request", AnswerThenReadNextAndClose, "POST", 7, 1, false},
      {"closed after reading the request", AnswerThenReadNextAndClose, "PUT", 7, 1, false},
      {"closed after reading the request", AnswerThenReadNextAndClose, "GET", 0, 1, true},
      {"closed after reading the request", AnswerThenReadNextAndClose, "HEAD", 0, 1, true},
      {"closed after reading the head of a large body", AnswerThenReadTheNextHeadAndClose, "PUT", 300000, 1, false},
      {"closed after reading the head of a large body", AnswerThenReadTheNextHeadAndClose, "POST", 300000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.method);
    // The counter and the flag are shared by all scripts and still hold the previous case's
    // values.
    second_requests = 0;
    closed_at_once = false;
    testing::TempDir dir;
    testing::RawServer server(dir.File("o.sock"), c.script);
    LocalClient client(Options(dir.File("o.sock"), 5s));
    // Its reply is complete and says nothing of closing, so the connection goes back to the pool
    // for the next exchange.
    auto first = client.Do(HttpRequest{"GET", "http://localhost/first", {}, ""});
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // A connection the peer ended while it was idle is known to be ended before it is used again
    // (were it not, the request would race the close, and a write that races it is not sent twice).
    for (int i = 0; i < 1000 && c.script == AnswerAndCloseAtOnce && !closed_at_once; ++i) std::this_thread::sleep_for(1ms);

    auto reply = client.Do(HttpRequest{c.method, "http://localhost/x", {}, std::string(c.body_bytes, 'k')});
    EXPECT_EQ(second_requests.load(), c.second_requests);
    // A second connection is opened for two reasons: the request was repeated, or the kept
    // connection was found ended before anything was written. In the second case even a POST goes
    // through, since it is sent just once.
    const bool fresh_connection = c.sent_again || c.second_requests == 0;
    EXPECT_EQ(server.accepted(), fresh_connection ? 2 : 1);
    if (fresh_connection) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(reply->status, 200);
    } else {
      ASSERT_FALSE(reply.has_value()) << "status " << reply->status;
      std::string method = c.method;
      // Lowers all but the first letter, "DELETE" to "Delete", to match the way errors name the
      // method. Taking the character as unsigned keeps the argument within what tolower accepts.
      std::transform(method.begin() + 1, method.end(), method.begin() + 1, [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(reply.error().message().starts_with(method + " \"http://localhost/x\": ")) << reply.error().message();
      if (c.script == AnswerThenReadNextAndClose) {
        // Only a peer that read everything before closing gives a plain end of file; for the other
        // scripts just the prefix is checked.
        EXPECT_EQ(reply.error().message(), method + " \"http://localhost/x\": EOF");
      }
    }
  }
}

// Answers, then counts a second request on the same connection (which it leaves unanswered).
void AnswerWithHead(int fd, const std::string& head) {
  testing::WriteAll(fd, head);
  // Leaving the second request unanswered does not fail the test by itself, because a GET lost on
  // a kept connection is repeated on a new one. The counter is what reveals the reuse.
  if (ClientSendsMore(fd)) second_requests++;
}
void CloseReply(int fd, const std::string&) {
  AnswerWithHead(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
}
void Http10Reply(int fd, const std::string&) { AnswerWithHead(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"); }
// Nothing in this reply asks for a close, so the request's own Connection field is the sole reason
// not to keep the connection.
void KeepAliveReply(int fd, const std::string&) { AnswerWithHead(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); }

TEST(LocalClientTest, AConnectionEitherSideEndsIsNotUsedAgain) {
  struct Case {
    const char* name;
    testing::RawServer::Script script;
    const char* request_connection;  // the request's Connection field, if any
  };
  const Case cases[] = {
      {"server says Connection: close", CloseReply, nullptr},
      {"HTTP/1.0 server without keep-alive", Http10Reply, nullptr},
      {"request says Connection: close", KeepAliveReply, "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    second_requests = 0;
    testing::TempDir dir;
    testing::RawServer server(dir.File("o.sock"), c.script);
    LocalClient client(Options(dir.File("o.sock"), 5s));
    for (int i = 0; i < 2; ++i) {
      HttpRequest request{"GET", "http://localhost/x", {}, ""};
      if (c.request_connection != nullptr) SetHeader(request.headers, "Connection", c.request_connection);
      auto reply = client.Do(request);
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(reply->body, "ok");
    }
    // Two accepts alone would not prove the point: a wrongly reused connection followed by a
    // repeat also makes two. The check on second_requests tells them apart.
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(second_requests.load(), 0) << "a second request went out on a connection that was to end";
  }
}

TEST(LocalClientTest, UrlsItCannotServeFailBeforeAnythingIsSent) {
  struct Case {
    const char* url;
    const char* message;
  };
  // Each message quotes the URL unchanged and names the first thing wrong with it. "localhost/x"
  // has no scheme at all, hence the empty quotes.
  const Case cases[] = {
      {"https://localhost/x", R"(Get "https://localhost/x": unsupported protocol scheme "https")"},
      {"localhost/x", R"(Get "localhost/x": unsupported protocol scheme "")"},
      {"http:///x", R"(Get "http:///x": no host in URL)"},
      {"http://localhost:http/x", R"(Get "http://localhost:http/x": invalid port ":http" after host)"},
      {"http://localhost/a b", R"(Get "http://localhost/a b": invalid character in URL)"},
      {"http://user@localhost/x", R"(Get "http://user@localhost/x": user information in a URL is not supported)"},
  };
  testing::TempDir dir;
  testing::RawServer server(dir.File("o.sock"), RecordAndAnswer);
  LocalClient client(Options(dir.File("o.sock"), 5s));
  for (const Case& c : cases) {
    auto reply = client.Do(HttpRequest{"GET", c.url, {}, ""});
    ASSERT_FALSE(reply.has_value()) << c.url;
    EXPECT_EQ(reply.error().message(), c.message);
  }
  // The server was listening the whole time, so zero accepts shows that the URLs were turned down
  // before a connect.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(LocalClientTest, RefusedTcpConnectSaysWhere) {
  // A bound port that nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the initialiser, so the kernel assigns one at the bind and
  // getsockname reads it back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  LocalClient client(Options("", 5s));
  // The bound descriptor stays open during the exchange, so no other process can take the port and
  // answer on it.
  auto reply = client.Do(HttpRequest{"GET", "http://" + where + "/health", {}, ""});
  ::close(fd);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), "Get \"http://" + where + "/health\": dial tcp " + where + ": connect: connection refused");
}

}  // namespace
}  // namespace plovet::ipc
