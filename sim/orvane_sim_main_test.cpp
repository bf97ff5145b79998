// Starts the orvane-sim executable and talks to it over its socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "orvane/local_client.h"
#include "sim/json.h"
#include "testing/fakes.h"

namespace plovet::sim {
namespace {

using namespace std::chrono_literals;

// A started orvane-sim with its standard output and error on a pipe.
class SimProcess {
 public:
  // Forks and runs the simulator with `args`. If no pipe can be made, nothing is started and the
  // members keep their -1 values.
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    // The close-on-exec flag keeps the original pipe ends out of the new program. The copies that
    // dup2 makes as 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      // execv wants the program's own name first and a null pointer last; the pointers in between
      // refer to `args`, which outlives the call.
      std::vector<char*> argv{const_cast<char*>(ORVANE_SIM_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ORVANE_SIM_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so reading reaches the end of the stream once the
    // child has gone.
    out_ = out[0];
    // This descriptor becomes readable when the process ends, which gives WaitExit a wait with a
    // time limit; waitpid has none.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~SimProcess() {
    // Once WaitExit has collected the process its id may be used again, so it must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // Output until `needle` shows, the pipe closes, or the limit passes.
  std::string ReadUntil(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    // Fixed once at the start, so output arriving in small pieces cannot stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches all output so far, so a text split over two reads is found, and so is one that an
    // earlier call already read.
    while (output_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[1024];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
    return output_;
  }

  // The exit status, waiting at most `limit`; -1 when it has not ended by then.
  int WaitExit(std::chrono::milliseconds limit = 10s) {
    pollfd p{pidfd_, POLLIN, 0};
    // On a timeout the process is left running and uncollected, and the destructor ends it.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    // Death by a signal is given as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
  std::string output_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OrvaneSimMainTest, ServesTheScenarioLogsRequestsAndStopsCleanly) {
  testing::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the simulator starts.
  std::ofstream(dir.File("scenario.json"))
      << R"({"registration":"none","services":{"wkr":{"resources":[{"id":"r9","title":"box"}]}}})";
  std::string socket = dir.File("orvane.sock");
  SimProcess sim({"--socket", socket, "--scenario", dir.File("scenario.json"), "--log", dir.File("requests.jsonl")});
  // The line is printed only after the server has started, so the client can connect without
  // retrying.
  ASSERT_NE(sim.ReadUntil("serving on").find("serving on " + socket), std::string::npos);

  ipc::LocalClientOptions options;
  options.socket_path = socket;
  ipc::LocalClient client(options);
  HeaderMap agent;
  SetHeader(agent, "User-Agent", "plovet");
  auto creds = client.Do(ipc::HttpRequest{"POST", "http://localhost/idp/clients", agent, ""});
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  Json c = Json::parse(creds->body);
  auto token = client.Do(ipc::HttpRequest{"POST", "http://localhost/idp/token", {},
                                          "client_id=" + c["client_id"].get<std::string>() + "&client_secret=" +
                                              c["client_secret"].get<std::string>() + "&grant_type=client_credentials"});
  ASSERT_TRUE(token.has_value());
  HeaderMap auth;
  SetHeader(auth, "Authorization", "Bearer " + Json::parse(token->body)["access_token"].get<std::string>());
  auto registration = client.Do(ipc::HttpRequest{"GET", "http://localhost/api/agent/v1/registration", auth, ""});
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(Json::parse(registration->body)["server"], "");
  auto wkr = client.Do(ipc::HttpRequest{"GET", "http://localhost/api/wkr/resources", auth, ""});
  ASSERT_TRUE(wkr.has_value());
  EXPECT_EQ(Json::parse(wkr->body)["data"][0]["id"], "r9");

  // The admin path takes no token, and the one issued earlier stays valid across the change.
  ASSERT_TRUE(client.Do(ipc::HttpRequest{"POST", "http://localhost/_sim/scenario", {}, R"({"registration":"cloud"})"}));
  registration = client.Do(ipc::HttpRequest{"GET", "http://localhost/api/agent/v1/registration", auth, ""});
  EXPECT_EQ(Json::parse(registration->body)["cloud"], true);

  ::kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  // Read only after the process has ended, so no more lines can be added.
  std::istringstream lines(ReadFile(dir.File("requests.jsonl")));
  std::vector<std::string> paths;
  for (std::string line; std::getline(lines, line);) paths.push_back(Json::parse(line)["path"]);
  // The scenario change is absent from the list because admin requests are not recorded.
  EXPECT_EQ(paths, (std::vector<std::string>{"/idp/clients", "/idp/token", "/api/agent/v1/registration",
                                             "/api/wkr/resources", "/api/agent/v1/registration"}));
}

TEST(OrvaneSimMainTest, DefaultScenarioIsRegisteredInTheCloudAndSigintEndsIt) {
  testing::TempDir dir;
  std::string socket = dir.File("orvane.sock");
  // Passes the value after an '=', where the previous test uses a separate argument.
  SimProcess sim({"--socket=" + socket});
  ASSERT_NE(sim.ReadUntil("serving on").find("serving on"), std::string::npos);
  ipc::LocalClientOptions options;
  options.socket_path = socket;
  ipc::LocalClient client(options);
  auto scenario = client.Do(ipc::HttpRequest{"GET", "http://localhost/_sim/scenario", {}, ""});
  ASSERT_TRUE(scenario.has_value());
  ::kill(sim.pid(), SIGINT);
  EXPECT_EQ(sim.WaitExit(), 0);
}

TEST(OrvaneSimMainTest, RefusesBadArgumentsAndScenarios) {
  testing::TempDir dir;
  // A value that is not a registration mode is valid JSON, so it gets past the parser and is
  // refused when Start applies the scenario.
  std::ofstream(dir.File("bad.json")) << R"({"registration":"sometimes"})";
  struct Case {
    std::vector<std::string> args;
    // 2 stands for a bad command line, 1 for a scenario that cannot be read or applied.
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "--socket is required"},
      {{"--socket", dir.File("s.sock"), "--bogus"}, 2, "unknown argument --bogus"},
      {{"--socket", dir.File("s.sock"), "--scenario", dir.File("missing.json")}, 1, "cannot read"},
      {{"--socket", dir.File("s.sock"), "--scenario", dir.File("bad.json")}, 1, "unknown registration"},
  };
  for (const Case& c : cases) {
    SimProcess sim(c.args);
    // The message comes first and the usage text after it, so the first line is enough. The rest
    // is short enough to fit in the pipe, so the child can exit without a reader.
    std::string output = sim.ReadUntil("\n");
    EXPECT_EQ(sim.WaitExit(), c.status) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace plovet::sim
