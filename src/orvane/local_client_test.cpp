#include "orvane/local_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "net/server.h"
#include "testing/fakes.h"
#include "testing/raw_socket.h"

namespace plovet::ipc {
namespace {

using namespace std::chrono_literals;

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
  for (const auto& [name, values] : r.headers) {
    for (const auto& v : values) text += name + "=[" + v + "]\n";
  }
  text += "body=[" + r.body + "]\npeer=" + r.peer + "\n";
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

  HttpRequest request{"PUT", "http://elsewhere.invalid:9999/created?a=1", {}, R"({"k":1})"};
  SetHeader(request.headers, "Content-Type", "application/json");
  SetHeader(request.headers, "X-Unit-Name", "");
  AddHeader(request.headers, "X-Two", "1");
  AddHeader(request.headers, "X-Two", "2");
  auto reply = client.Do(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->status_line, "201 Created");
  EXPECT_EQ(reply->headers.at("X-Multi"), (std::vector<std::string>{"a", "b"}));
  const std::string& seen = reply->body;
  EXPECT_NE(seen.find("PUT /created?a=1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Unit-Name=[]\n"), std::string::npos) << "an empty header is still sent\n" << seen;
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
  ASSERT_FALSE(server.ListenTcp("127.0.0.1", 0));
  ASSERT_FALSE(server.Start());
  LocalClient client(Options(""));  // TCP to the URL's host
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r";
  auto peer_of = [](const std::string& body) { return body.substr(body.find("peer=")); };
  auto first = client.Do(HttpRequest{"GET", url, {}, ""});
  auto second = client.Do(HttpRequest{"GET", url, {}, ""});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(peer_of(first->body), peer_of(second->body)) << "the second exchange reuses the connection";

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
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
}
void NotHttp(int fd, const std::string&) { testing::WriteAll(fd, "SSH-2.0-OpenSSH_9.2\r\nnothing to see here\r\n"); }
void HugeReply(int fd, const std::string&) {
  testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x'));
}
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

TEST(LocalClientTest, EveryTransportFailureIsAnErrorAndNoHang) {
  struct Case {
    const char* name;
    testing::RawServer::Script script;
    std::optional<Duration> timeout;
    const Error* sentinel;
  };
  const Case cases[] = {
      {"dropped mid-reply", DropMidReply, std::nullopt, nullptr},
      {"not HTTP", NotHttp, std::nullopt, nullptr},
      {"closed without reply", CloseAtOnce, std::nullopt, nullptr},
      {"oversized reply", HugeReply, std::nullopt, &ErrReplyTooLarge()},
      {"oversized chunked reply", HugeChunkedReply, std::nullopt, &ErrReplyTooLarge()},
      {"time limit", NeverAnswer, 150ms, &ErrTimeLimit()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::RawServer server(dir.File("o.sock"), c.script);
    LocalClient client(Options(dir.File("o.sock"), c.timeout, 1000));
    auto reply = client.Do(HttpRequest{"GET", "http://localhost/api/agent/v1/status", {}, ""});
    ASSERT_FALSE(reply.has_value()) << "status " << reply->status;
    EXPECT_TRUE(reply.error().message().starts_with("Get \"http://localhost/api/agent/v1/status\": "))
        << reply.error().message();
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(reply.error().Has(*c.sentinel)) << reply.error().message();
    }
    EXPECT_EQ(server.accepted(), 1);
  }
}

TEST(LocalClientTest, MissingOrRefusingSocketIsAnError) {
  testing::TempDir dir;
  // A socket file with nobody listening on it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string refused = dir.File("refused.sock");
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
    EXPECT_EQ(reply.error().message(),
              "Post \"http://localhost/idp/clients\": dial unix " + c.path + ": connect: " + c.reason);
  }
  ::close(fd);
}

TEST(LocalClientTest, RefusesHeaderInjection) {
  LocalClient client(Options("/nonexistent/o.sock"));
  HttpRequest request{"GET", "http://localhost/x", {}, ""};
  SetHeader(request.headers, "X-Evil", "a\r\nInjected: 1");
  auto reply = client.Do(request);
  ASSERT_FALSE(reply.has_value());
  EXPECT_NE(reply.error().message().find("invalid header value"), std::string::npos);
}

}  // namespace
}  // namespace plovet::ipc
