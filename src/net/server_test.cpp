#include "net/server.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "testing/fakes.h"
#include "testing/raw_socket.h"

namespace plovet::net {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Answers with what it saw, one fact per line.
Response Describe(const Request& r) {
  // The target is reported as it was sent, while path and query parameters are reported as the
  // server decoded them, so a test can compare the two.
  std::string text = "method=" + r.method + "\ntarget=" + r.target + "\npath=" + r.path + "\nquery=" + r.raw_query + "\n";
  // A key can have several values; each gets a line of its own, in the order stored.
  for (const auto& [key, values] : r.query) {
    for (const auto& v : values) text += "q:" + key + "=" + v + "\n";
  }
  text += "x-test=" + GetHeader(r.headers, "x-test") + "\nbody=" + r.body + "\n";
  if (r.body_error) text += "body_error=" + r.body_error.message() + "\n";
  // A body that could not be read turns the answer into a 400, so the status line alone tells a
  // test whether the handler saw `body_error`.
  Response response = Response::Text(r.body_error ? 400 : 200, text);
  if (r.path == "/close") response.close = true;
  if (r.path == "/drop") response.drop = true;
  // Replaces the text built above; the body given here is there to show that it does not reach the
  // client.
  if (r.path == "/nocontent") response = Response::Json(204, "ignored");
  return response;
}

// `extra` holds whole header lines, each with its own CRLF, because the blank line that ends the
// head is added right after it.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

TEST(HttpServerTest, ParsesRequestsAndKeepsConnectionsOpen) {
  Server server(Describe);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_FALSE(server.Start());

  RawConnection conn = RawConnection::Tcp(server.port());
  ASSERT_TRUE(conn.connected());
  // Covers each kind of decoding at once: %20 in the path and + in the query become spaces, and
  // %41 becomes A. The header name is sent in capitals but looked up as x-test.
  conn.Send(Get("/a%20b/c?x=1&y=two+words&x=%41", "X-TEST: hi\r\n"));
  std::string first = conn.ReadResponse();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("target=/a%20b/c?x=1&y=two+words&x=%41\n"), std::string::npos) << first;
  EXPECT_NE(first.find("path=/a b/c\n"), std::string::npos);
  // Both values of x come together and in the order sent, 1 then A, although y stands between them
  // in the target.
  EXPECT_NE(first.find("q:x=1\nq:x=A\nq:y=two words\n"), std::string::npos) << first;
  EXPECT_NE(first.find("x-test=hi\n"), std::string::npos);

  // The same connection serves a second request with a body.
  conn.Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  std::string second = conn.ReadResponse();
  EXPECT_NE(second.find("method=POST\n"), std::string::npos) << second;
  EXPECT_NE(second.find("body=hello\n"), std::string::npos) << second;

  // 204 goes out without a body even when the handler gave one, and the connection stays usable.
  conn.Send(Get("/nocontent"));
  std::string empty = conn.ReadResponse();
  EXPECT_TRUE(empty.starts_with("HTTP/1.1 204 No Content\r\n")) << empty;
  EXPECT_EQ(empty.find("ignored"), std::string::npos);

  // A HEAD answer describes a body without sending it. Describe produces a text that is not empty,
  // so a length of 0 in the head would be wrong.
  conn.Send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = conn.ReadUntil("\r\n\r\n");
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body after the head\n" << head;
  EXPECT_EQ(head.find("Content-Length: 0"), std::string::npos) << head;

  conn.Send(Get("/close"));
  EXPECT_NE(conn.ReadResponse().find("Connection: close"), std::string::npos);
  EXPECT_TRUE(conn.WaitClosed());
}

TEST(HttpServerTest, ServesOnAUnixSocketAndReplacesAStaleSocketFile) {
  testing::TempDir dir;
  std::string path = dir.File("api.sock");
  {
    // This server listens but is never started, so its destructor runs without a serving thread to
    // stop. The same path is then listened on again.
    Server first(Describe);
    ASSERT_FALSE(first.ListenUnix(path));
  }
  Server server(Describe);
  ASSERT_FALSE(server.ListenUnix(path)) << "a socket file left behind does not block listening";
  ASSERT_FALSE(server.Start());
  RawConnection conn = RawConnection::Unix(path);
  conn.Send(Get("/u"));
  EXPECT_NE(conn.ReadResponse().find("path=/u\n"), std::string::npos);
  EXPECT_EQ(server.port(), 0);
}

TEST(HttpServerTest, BodyOverTheBoundReachesTheHandlerAsAReadError) {
  ServerOptions options;
  options.max_body_bytes = 16;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  struct Case {
    const char* name;
    std::string request;
  };
  // Both bodies pass the bound of 16. The first declares 17 bytes. In the second the chunk sizes
  // are hexadecimal: 10 means 16 bytes, which still fits, and the next chunk of 5 brings the total
  // to 21, so the excess shows only while reading.
  const Case cases[] = {
      {"declared length", "PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'a')},
      {"chunked", "PUT /big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'b') +
                      "\r\n5\r\nccccc\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn = RawConnection::Tcp(server.port());
    conn.Send(c.request);
    std::string reply = conn.ReadResponse();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    EXPECT_NE(reply.find("body_error=http: request body too large"), std::string::npos) << reply;
    EXPECT_TRUE(conn.WaitClosed()) << "the rest of the body is never read";
  }
  // A peer still sending a refused body far larger than the socket buffers gets to finish and
  // then reads the answer: the connection is not reset under it.
  RawConnection streaming = RawConnection::Tcp(server.port());
  // 8 << 20 is 8388608, the length declared in the head, so the peer sends exactly what it
  // announced.
  EXPECT_TRUE(streaming.Send("PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n" +
                             std::string(8 << 20, 'e')))
      << "the refused body was not drained";
  EXPECT_TRUE(streaming.ReadResponse().starts_with("HTTP/1.1 400"));

  // A body of exactly 16 bytes is still accepted: the bound is inclusive.
  RawConnection exact = RawConnection::Tcp(server.port());
  exact.Send("PUT /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'd'));
  EXPECT_TRUE(exact.ReadResponse().starts_with("HTTP/1.1 200"));
}

TEST(HttpServerTest, BrokenRequestsAreRefusedWithoutTheHandler) {
  ServerOptions options;
  options.max_header_bytes = 256;
  int calls = 0;
  Server server(
      [&calls](const Request& r) {
        ++calls;
        return Describe(r);
      },
      options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  struct Case {
    const char* request;
    const char* status;
  };
  // Kept in a variable of its own because the case below holds only a pointer into it. The 400
  // bytes of the value alone exceed the head bound of 256.
  std::string big_header = "GET / HTTP/1.1\r\nX-Big: " + std::string(400, 'z') + "\r\n\r\n";
  const Case cases[] = {{"NOT-HTTP\r\n\r\n", "HTTP/1.1 400"}, {big_header.c_str(), "HTTP/1.1 431"}};
  for (const Case& c : cases) {
    RawConnection conn = RawConnection::Tcp(server.port());
    conn.Send(c.request);
    std::string reply = conn.ReadResponse();
    EXPECT_TRUE(reply.starts_with(c.status)) << reply;
    EXPECT_TRUE(conn.WaitClosed());
  }
  EXPECT_EQ(calls, 0);
}

// A header name or value of 64 KiB made the parser throw and the process abort; a trailer sent a
// byte at a time tripped an assertion. Each now gets an answer, and the server goes on.
TEST(HttpServerTest, OversizedHeaderFieldsAreRefusedAndTheServerGoesOn) {
  int calls = 0;
  Server server([&calls](const Request& r) {
    ++calls;
    return Describe(r);
  });
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  struct Case {
    const char* name;
    std::string request;
  };
  // 64 * 1024 is 65536, one more than the default field bound of 65535. The 1 MiB value equals the
  // default bound for the whole head, so together with the request line it passes that one as
  // well.
  const Case cases[] = {
      {"value of 64 KiB", Get("/", "X-Big: " + std::string(64 * 1024, 'v') + "\r\n")},
      {"name of 64 KiB", Get("/", std::string(64 * 1024, 'N') + ": x\r\n")},
      {"value of 1 MiB", Get("/", "X-Big: " + std::string(1 << 20, 'v') + "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn = RawConnection::Tcp(server.port());
    conn.Send(c.request);
    std::string reply = conn.ReadResponse();
    // Only the start of the answer is printed on failure, to keep the message readable.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(conn.WaitClosed());
  }
  EXPECT_EQ(calls, 0);

  // Trailer fields come after the head was handed on: past the head's bound they fail the body.
  std::string trailers = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  // Each value is 61440 bytes, below the field bound, so no single field is refused. Twenty of
  // them make 1228800 bytes, above the head bound of 1048576, so it is their sum that fails. The
  // zero chunk before them ends the data, which makes these lines trailers.
  for (int i = 0; i < 20; ++i) trailers += "X-T" + std::to_string(i) + ": " + std::string(60 * 1024, 't') + "\r\n";
  RawConnection trailing = RawConnection::Tcp(server.port());
  trailing.Send(trailers + "\r\n");
  EXPECT_NE(trailing.ReadResponse().find("body_error=reading request body: header limit"), std::string::npos);
  EXPECT_TRUE(trailing.WaitClosed());
  // The request with trailers did reach the handler, which reported the body error. Starting again
  // from 0 lets the final count cover just the two requests below.
  calls = 0;

  // Just under the field bound is served.
  RawConnection fits = RawConnection::Tcp(server.port());
  fits.Send(Get("/fits", "X-Test: " + std::string(64 * 1024 - 1, 'f') + "\r\n"));
  EXPECT_TRUE(fits.ReadResponse().starts_with("HTTP/1.1 200"));

  // The blank line that ends the chunked body arrives as two separate bytes. The pauses give the
  // server time to read each piece by itself, so the parser has to resume between \r and \n.
  RawConnection slow = RawConnection::Tcp(server.port());
  slow.Send("POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n");
  std::this_thread::sleep_for(30ms);
  slow.Send("\r");
  std::this_thread::sleep_for(30ms);
  slow.Send("\n");
  EXPECT_NE(slow.ReadResponse().find("path=/chunked"), std::string::npos);
  EXPECT_EQ(calls, 2);
}

// A chunk-size line or a trailer section that never ends was kept whole while it came: one peer
// could fill the memory within the read time limit. What is held for it stays within the head's
// bound; the request fails and the connection ends.
TEST(HttpServerTest, AChunkLineOrTrailerThatNeverEndsHoldsNoMoreThanTheHeadsBound) {
  ServerOptions options;
  options.max_header_bytes = 4096;
  options.read_timeout = 30s;  // the bound, not the time limit, ends the request
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  struct Case {
    const char* name;
    std::string start;
  };
  const Case cases[] = {
      {"chunk extension", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;"},
      {"trailer", "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn = RawConnection::Tcp(server.port());
    conn.Send(c.start);
    // Far past the bound, in pieces; the server may stop reading (and close) before the last.
    for (int i = 0; i < 64; ++i) {
      if (!conn.Send(std::string(16 * 1024, 'a'))) break;
    }
    std::string reply = conn.ReadResponse(3s);
    EXPECT_NE(reply.find("body_error=reading request body: header limit"), std::string::npos) << reply.substr(0, 300);
    EXPECT_TRUE(conn.WaitClosed(3s));
  }
}

// Requests sent at once on one connection are each read whole, bodies included, and answered in
// order.
TEST(HttpServerTest, PipelinedRequestsAreEachServedWithTheirBodies) {
  Server server(Describe);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection conn = RawConnection::Tcp(server.port());
  conn.Send(Get("/one") + "PUT /two HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}" + Get("/three"));
  EXPECT_NE(conn.ReadResponse().find("path=/one\n"), std::string::npos);
  std::string second = conn.ReadResponse();
  EXPECT_NE(second.find("body={}\n"), std::string::npos) << second;
  EXPECT_NE(conn.ReadResponse().find("path=/three\n"), std::string::npos);
}

TEST(HttpServerTest, IdleConnectionsAreClosedAfterTheIdleLimit) {
  ServerOptions options;
  // The limit covers a connection that has not sent anything yet as well as one waiting after an
  // answer; the test has one of each.
  options.idle_timeout = 100ms;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection never_sent = RawConnection::Tcp(server.port());
  RawConnection kept = RawConnection::Tcp(server.port());
  kept.Send(Get("/one"));
  ASSERT_NE(kept.ReadResponse().find("path=/one"), std::string::npos);
  EXPECT_TRUE(never_sent.WaitClosed(2s));
  EXPECT_TRUE(kept.WaitClosed(2s)) << "a keep-alive connection waiting for its next request";
  // The client can see the close before the server has updated its count, so the count is polled
  // for up to about 500 ms.
  for (int i = 0; i < 250 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(server.open_connections(), 0u);
}

TEST(HttpServerTest, ANewConnectionOverTheCapTakesThePlaceOfTheLongestIdle) {
  ServerOptions options;
  options.max_connections = 3;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  std::vector<RawConnection> idle;
  // Each answer is read before the next connection is opened, so the connections become idle in
  // the order 0, 1, 2 and the first is the longest idle.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(RawConnection::Tcp(server.port()));
    idle.back().Send(Get("/idle" + std::to_string(i)));
    ASSERT_NE(idle.back().ReadResponse().find("path=/idle"), std::string::npos);
  }
  RawConnection fresh = RawConnection::Tcp(server.port());
  fresh.Send(Get("/fresh"));
  EXPECT_NE(fresh.ReadResponse().find("path=/fresh"), std::string::npos);
  EXPECT_TRUE(idle[0].WaitClosed()) << "the longest idle makes room";
  idle[1].Send(Get("/again"));
  EXPECT_NE(idle[1].ReadResponse().find("path=/again"), std::string::npos) << "the others stay";
  EXPECT_LE(server.open_connections(), 3u);
}

// Polls `done` until it is true or five seconds pass.
template <class F>
bool Within5s(F done) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Clients that trickle their request heads fill the cap: a new connection takes the place of the
// one that has waited the longest, here the head arriving the longest rather than a connection
// accepted after it that has not sent its first byte yet.
TEST(HttpServerTest, ANewConnectionOverTheCapTakesThePlaceOfTheSlowestHead) {
  ServerOptions options;
  options.max_connections = 3;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  std::vector<RawConnection> slow;
  for (size_t i = 0; i < 2; ++i) {
    slow.push_back(RawConnection::Tcp(server.port()));
    slow.back().Send("GET /slow HTTP/1.1\r\nHo");
    ASSERT_TRUE(Within5s([&] { return server.reading_heads() == i + 1; })) << "the server saw head " << i;
  }
  RawConnection newcomer = RawConnection::Tcp(server.port());
  ASSERT_TRUE(Within5s([&] { return server.open_connections() == 3; }));

  RawConnection fresh = RawConnection::Tcp(server.port());
  fresh.Send(Get("/fresh"));
  EXPECT_NE(fresh.ReadResponse().find("path=/fresh"), std::string::npos) << "a new client is served at the cap";
  EXPECT_TRUE(slow[0].WaitClosed()) << "the head arriving the longest makes room";
  newcomer.Send(Get("/newcomer"));
  EXPECT_NE(newcomer.ReadResponse().find("path=/newcomer"), std::string::npos) << "the newer idle one stays";
  slow[1].Send("st: x\r\n\r\n");
  EXPECT_NE(slow[1].ReadResponse().find("path=/slow"), std::string::npos) << "the other head stays";
  EXPECT_LE(server.open_connections(), 3u);
}

// Lowers the soft descriptor limit for the scope and fills what is left, but `spare` descriptors.
class DescriptorsFilled {
 public:
  // Works on the whole process: until Release, opening a file or socket anywhere in it can use
  // only the `spare` descriptors or ones freed in the meantime.
  explicit DescriptorsFilled(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // The cap of 1024 keeps the loop below short where the limit is high. Only the soft limit
    // changes; the hard one stays as it was, so Release can raise the soft one again.
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      // Duplicates standard input until the system refuses. If descriptor 0 is not open, the first
      // call already fails and nothing is held, which is why the test checks held().
      int fd = ::dup(0);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  // May be called twice, as happens when a test releases early and the destructor follows.
  // Clearing the list matters: a second pass would otherwise close numbers that by then may belong
  // to other sockets.
  void Release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  ~DescriptorsFilled() { Release(); }
  size_t held() const { return held_.size(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(HttpServerTest, AcceptingWithoutDescriptorsLeftWaitsAndGoesOn) {
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
  ServerOptions options;
  options.accept_backoff = 20ms;
  Server server(Describe, options, logger);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());

  // UBSan checks the type behind a virtual call through a pipe the first time it meets it, and
  // a pipe needs descriptors: the logging path is taken once before they run out.
  logger->Info("before the descriptors run out", {log::Str("error", "none")});
  // So are the server's own paths of one whole exchange.
  RawConnection warm = RawConnection::Tcp(server.port());
  warm.Send(Get("/warm", "Connection: close\r\n"));
  ASSERT_NE(warm.ReadResponse().find("path=/warm"), std::string::npos);
  ASSERT_TRUE(warm.WaitClosed());
  // The server's end closes just after the client sees its end of file: its descriptor must be
  // back before the rest are taken.
  ASSERT_TRUE(Within5s([&] { return server.open_connections() == 0; }));
  DescriptorsFilled filled(1);
  ASSERT_GT(filled.held(), 0u);
  RawConnection waiting = RawConnection::Tcp(server.port());  // takes the last descriptor
  ASSERT_TRUE(waiting.connected());
  waiting.Send(Get("/waiting"));
  std::this_thread::sleep_for(200ms);  // several tries to accept, all refused by the system
  EXPECT_EQ(waiting.ReadUntil("\r\n\r\n", 10ms), "") << "not served without a descriptor";
  filled.Release();

  EXPECT_NE(waiting.ReadResponse().find("path=/waiting"), std::string::npos) << "served once descriptors are back";
  RawConnection next = RawConnection::Tcp(server.port());
  next.Send(Get("/next"));
  EXPECT_NE(next.ReadResponse().find("path=/next"), std::string::npos);
  std::string logs = sink->Text();
  size_t first = logs.find("\"msg\":\"HTTP accept failed\"");
  EXPECT_NE(first, std::string::npos) << logs;
  EXPECT_EQ(logs.find("\"msg\":\"HTTP accept failed\"", first + 1), std::string::npos) << "logged once\n" << logs;
  EXPECT_NE(logs.find("Too many open files"), std::string::npos) << logs;
  // Once accepting works again, how often it failed is told once.
  size_t again = logs.find("\"msg\":\"HTTP accepting again\",\"error\":\"Too many open files\",\"failures\":");
  ASSERT_NE(again, std::string::npos) << logs;
  EXPECT_GE(std::atoi(logs.c_str() + logs.find("\"failures\":", again) + 11), 2) << logs;
  EXPECT_EQ(logs.find("HTTP accepting again", logs.find("HTTP accepting again") + 1), std::string::npos) << logs;
}

// Accepting with the last descriptor makes the next try fail at once, with no client waiting: no
// connection is closed for one that is not there, neither the one just accepted (whose request may
// not be read yet) nor one idle.
TEST(HttpServerTest, TheLastDescriptorTakenClosesNoConnectionWhileNoClientWaits) {
  ServerOptions options;
  options.accept_backoff = 20ms;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection idle = RawConnection::Tcp(server.port());
  idle.Send(Get("/idle"));
  ASSERT_NE(idle.ReadResponse().find("path=/idle"), std::string::npos);
  DescriptorsFilled filled(2);  // one for the client, one for the server's end
  ASSERT_GT(filled.held(), 0u);
  RawConnection last = RawConnection::Tcp(server.port());
  ASSERT_TRUE(last.connected());
  last.Send(Get("/last"));
  EXPECT_NE(last.ReadResponse().find("path=/last"), std::string::npos) << "the connection given the last descriptor";
  EXPECT_FALSE(idle.WaitClosed(300ms)) << "an idle connection closed with no client waiting";
  filled.Release();
  idle.Send(Get("/idle-again"));
  EXPECT_NE(idle.ReadResponse().find("path=/idle-again"), std::string::npos);

  // For a client that waits, the connection idle the longest gives its descriptor.
  DescriptorsFilled again(1);
  RawConnection waiting = RawConnection::Tcp(server.port());
  ASSERT_TRUE(waiting.connected());
  waiting.Send(Get("/waiting"));
  EXPECT_NE(waiting.ReadResponse().find("path=/waiting"), std::string::npos) << "served with descriptors still short";
  EXPECT_TRUE(last.WaitClosed()) << "the longest idle gave way";
}

// The descriptor of this process that listens on `port`, -1 when none does.
int ListeningDescriptor(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t address_size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// A listening socket that broke (here: shut down under the server, so that every accept fails
// with EINVAL) is not retried for ever: accepting ends, Wait returns the error, and it is logged once.
TEST(HttpServerTest, ABrokenListeningSocketEndsAcceptingWithItsError) {
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
  Server server(Describe, {}, logger);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  int listening = ListeningDescriptor(server.port());
  ASSERT_GE(listening, 0);
  ASSERT_EQ(::shutdown(listening, SHUT_RD), 0);

  auto waited = std::async(std::launch::async, [&server] { return server.Wait(); });
  if (waited.wait_for(10s) != std::future_status::ready) {
    server.Shutdown(0s);  // lets Wait return, so that the test ends
    FAIL() << "accepting goes on after the listening socket broke";
  }
  Error err = waited.get();
  EXPECT_EQ(err.message(), "accept: Invalid argument");
  std::string logs = sink->Text();
  size_t first = logs.find("\"msg\":\"HTTP accept failed: the server stops accepting\",\"error\":\"Invalid argument\"");
  EXPECT_NE(first, std::string::npos) << logs;
  EXPECT_EQ(logs.find("HTTP accept failed", logs.find("HTTP accept failed") + 1), std::string::npos) << logs;
  EXPECT_FALSE(server.Shutdown(1s));
}

TEST(HttpServerTest, AnAnswerThatCannotBeWrittenIsLogged) {
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
  // The handler waits on this future, so the answer is not written before the client has reset the
  // connection. A shared future lets the handler keep a copy of its own.
  std::promise<void> client_gone;
  std::shared_future<void> gone = client_gone.get_future().share();
  Server server(
      [gone](const Request&) {
        // Bounded, so that a test that stops early does not leave the server's destructor waiting
        // for this handler for ever.
        gone.wait_for(5s);
        return Response::Text(200, std::string(1 << 20, 'a'));
      },
      {}, logger);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());

  // A client that sends its request and resets the connection before the answer comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(testing::WriteAll(fd, Get("/gone")));
  std::this_thread::sleep_for(50ms);  // the request is read
  // Linger switched on with a time of 0 makes close send a reset. After an ordinary close the
  // server could still hand data to the system without an error at first.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  std::this_thread::sleep_for(50ms);  // the reset arrives
  client_gone.set_value();

  bool logged = false;
  // The failed write happens on the server's side at some later moment, so the log is polled for
  // about 2 s at most.
  for (int i = 0; i < 100 && !logged; ++i) {
    logged = sink->Text().find("\"msg\":\"Failed to write response\"") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(logged) << sink->Text();
  EXPECT_NE(sink->Text().find("\"error\":\""), std::string::npos) << sink->Text();
}

TEST(HttpServerTest, SlowRequestIsDroppedAfterTheReadTimeLimit) {
  ServerOptions options;
  options.read_timeout = 100ms;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection conn = RawConnection::Tcp(server.port());
  conn.Send("GET /slow HTTP/1.1\r\nHost: x\r\n");  // the head never ends
  EXPECT_TRUE(conn.WaitClosed(3s));

  // An idle keep-alive connection is not subject to the read limit.
  RawConnection idle = RawConnection::Tcp(server.port());
  // 250 ms is well past the read limit of 100 ms. That limit starts with the first byte of a
  // request, and no idle limit is set by default, so the connection stays open.
  EXPECT_FALSE(idle.WaitClosed(250ms));
  idle.Send(Get("/later"));
  EXPECT_NE(idle.ReadResponse().find("path=/later"), std::string::npos);
}

TEST(HttpServerTest, DropClosesWithoutAnswerAndExpectContinueIsAnswered) {
  Server server(Describe);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection dropped = RawConnection::Tcp(server.port());
  dropped.Send(Get("/drop"));
  EXPECT_EQ(dropped.ReadUntil("\r\n\r\n"), "");

  RawConnection cont = RawConnection::Tcp(server.port());
  // The body is held back until the interim 100 answer arrives. The final answer then follows on
  // the same connection, after the three bytes announced.
  cont.Send("POST /c HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_TRUE(cont.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue\r\n"));
  cont.Send("abc");
  EXPECT_NE(cont.ReadResponse().find("body=abc\n"), std::string::npos);
}

TEST(HttpServerTest, ListeningErrors) {
  Server first(Describe);
  // Listening alone occupies the port; the first server is never started, yet the second cannot
  // take it.
  ASSERT_FALSE(first.ListenTcp("127.0.0.1", 0));
  Server second(Describe);
  Error taken = second.ListenTcp("127.0.0.1", first.port());
  EXPECT_TRUE(taken);
  EXPECT_TRUE(taken.message().starts_with("listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": ")) << taken.message();
  // 70000 is above 65535, the highest TCP port.
  EXPECT_TRUE(second.ListenTcp("127.0.0.1", 70000));
  EXPECT_TRUE(second.ListenUnix("/nonexistent-dir/x.sock"));
  // Each attempt of the second server to listen has failed, so it has no socket to accept on.
  EXPECT_TRUE(second.Start()) << "starting without listening";
}

}  // namespace
}  // namespace plovet::net

namespace plovet::net {
namespace {

// A handler that throws answers 500, whatever it throws, and the server goes on serving.
TEST(HttpServerTest, AHandlerThatThrowsAnswers500) {
  Server server([](const Request& r) -> Response {
    if (r.path == "/std") throw std::runtime_error("broken");
    if (r.path == "/int") throw 42;
    if (r.path == "/text") throw "a text";
    return Response::Text(200, "fine");
  });
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  RawConnection conn = RawConnection::Tcp(server.port());
  for (std::string path : {"/std", "/int", "/text"}) {
    conn.Send(Get(path));
    std::string answer = conn.ReadResponse();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << path << "\n" << answer;
  }
  conn.Send(Get("/ok"));
  EXPECT_TRUE(conn.ReadResponse().starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace plovet::net

namespace plovet::net {
namespace {

// Free memory is given back once after each burst of traffic, when the server has been quiet for
// the set time, and not while it stays quiet.
// Resident memory of this process, in bytes.
size_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HttpServerTest, FreeMemoryIsGivenBackAfterEachBurst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps its own free memory";
#endif
  // Freed memory stays with the allocator unless it is given back: no chunk is mapped on its own and
  // nothing is trimmed when freed.
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 32 << 20), 1);  // the largest it takes
  ASSERT_EQ(::mallopt(M_TRIM_THRESHOLD, 1 << 30), 1);
  ServerOptions options;
  options.release_memory_after = 300ms;
  Server server(Describe, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  constexpr size_t kBody = 4u << 20;
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<RawConnection> burst_connections;
    for (int i = 0; i < 8; ++i) {
      burst_connections.push_back(RawConnection::Tcp(server.port()));
      burst_connections.back().Send("POST /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'x'));
    }
    for (auto& conn : burst_connections) {
      EXPECT_NE(conn.ReadResponse().find("200 OK"), std::string::npos);
      EXPECT_TRUE(conn.WaitClosed());
    }
    burst_connections.clear();
    const size_t after_burst = ResidentBytes();
    // The bodies, their echoes and the answers (about 96 MiB) were freed but stay resident until the
    // server, once quiet, gives them back to the system.
    EXPECT_TRUE(Within5s([&] { return ResidentBytes() + 2 * kBody < after_burst; }))
        << "resident " << ResidentBytes() << " after the burst " << after_burst;
  }
}

}  // namespace
}  // namespace plovet::net

namespace plovet::net {
namespace {

// Refuses "/guarded" at its head, drops the body of "/open", keeps every other body.
class PathAdmission final : public RequestAdmission {
 public:
  Verdict AtHead(const Request& head) const override {
    if (head.path == "/guarded") {
      Response refusal = Response::Text(403, "refused");
      refusal.close = true;
      return Verdict{Verdict::Kind::kAnswer, refusal};
    }
    if (head.path == "/open") return Verdict{Verdict::Kind::kDiscardBody, {}};
    return Verdict{Verdict::Kind::kReadBody, {}};
  }
};

TEST(HttpServerTest, TheHeadDecidesWhetherABodyIsReadAndBodiesInFlightAreBound) {
  std::atomic<int> handled{0};
  ServerOptions options;
  options.admission = std::make_shared<PathAdmission>();
  options.max_body_bytes_in_flight = 1000;
  Server server([&](const Request& r) { ++handled; return Describe(r); }, options);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());

  // Refused at its head: answered at once although its body has not come, and closed.
  RawConnection refused = RawConnection::Tcp(server.port());
  refused.Send("PUT /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n0123456789");
  EXPECT_TRUE(refused.ReadResponse().starts_with("HTTP/1.1 403 ")) << "answered before the body";
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_EQ(handled.load(), 0);

  // A route that takes no body: read and dropped, the connection goes on.
  RawConnection open = RawConnection::Tcp(server.port());
  open.Send("GET /open HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  std::string answer = open.ReadResponse();
  EXPECT_NE(answer.find("body=\n"), std::string::npos) << answer;
  open.Send(Get("/open"));
  EXPECT_TRUE(open.ReadResponse().starts_with("HTTP/1.1 200 ")) << "same connection";

  // Over the bytes that bodies may hold at once (declared, then chunked): 503 and closed.
  RawConnection large = RawConnection::Tcp(server.port());
  large.Send("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'));
  std::string over = large.ReadResponse();
  EXPECT_TRUE(over.starts_with("HTTP/1.1 503 ")) << over;
  RawConnection chunked = RawConnection::Tcp(server.port());
  chunked.Send("POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'x') +
               "\r\n1\r\nx\r\n0\r\n\r\n");
  EXPECT_TRUE(chunked.ReadResponse().starts_with("HTTP/1.1 503 "));
  RawConnection fits = RawConnection::Tcp(server.port());
  fits.Send("POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
  EXPECT_TRUE(fits.ReadResponse().starts_with("HTTP/1.1 200 ")) << "the bytes of the refused ones were given back";
}

TEST(HttpServerTest, AnAnswerNotTakenInTimeIsLoggedAsTimedOutOncePerMinute) {
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
  ServerOptions options;
  options.answer_grace = 200ms;
  options.answer_min_bytes_per_second = 1u << 30;
  Server server([](const Request&) { return Response::Text(200, std::string(8u << 20, 'a')); }, options, logger);
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  // Clients that ask and never read: their answers stall.
  std::vector<RawConnection> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(RawConnection::Tcp(server.port()));
    stalled.back().Send(Get("/big"));
  }
  Within5s([&] { return sink->Text().find("Failed to write response") != std::string::npos; });
  Within5s([&] { return server.open_connections() == 0; });
  const std::string text = sink->Text();
  EXPECT_NE(text.find("\"error\":\"timed out\""), std::string::npos) << text;
  size_t records = 0;
  for (size_t at = text.find("Failed to write response"); at != std::string::npos;
       at = text.find("Failed to write response", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 1u) << text;
}

}  // namespace
}  // namespace plovet::net
