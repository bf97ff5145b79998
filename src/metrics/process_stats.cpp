/*
 * Reads the process's CPU time, memory, descriptors and start time from a proc directory and
 * writes them as metric families. The stat line is split once, and number picks single fields out
 * of it. Each family is written only when its own inputs could be read, so a missing file leaves
 * out some families and not the rest. The root and the process id are parameters, so another
 * directory tree can be read the same way.
 */
#include "metrics/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace plovet::metrics {

namespace {

// Reads to the end of the stream instead of asking for the size, which proc files commonly report
// as 0.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of a stat line after the command name (which may hold blanks and parentheses):
// fields[0] is the state, the third field of the line.
std::vector<std::string> statFields(const std::string& line) {
  std::vector<std::string> fields;
  // The last parenthesis ends the name: "7 (a) b) S 1" gives the fields "S" and "1".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Field 14 of the line is fields[11]. A line that is too short or a field that is not a number
// gives no value instead of an exception.
std::optional<double> number(const std::vector<std::string>& fields, std::size_t lineField) {
  // lineField counts from 1 as proc(5) does; fields start at the third.
  if (lineField < 3 || lineField - 3 >= fields.size()) return std::nullopt;
  try {
    return std::stod(fields[lineField - 3]);
  } catch (...) {
    return std::nullopt;
  }
}

// Finds the boot time, in seconds since the epoch, on the "btime" line of the system-wide stat
// file, not the process's own.
std::optional<double> bootTime(const std::string& procRoot) {
  auto stat = readFile(procRoot + "/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("btime ")) {
      try {
        return std::stod(line.substr(6));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void WriteProcessMetrics(TextWriter& out, const std::string& procRoot, const std::string& pid) {
  const std::string dir = procRoot + "/" + pid;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  const auto stat = readFile(dir + "/stat");
  const std::vector<std::string> fields = stat ? statFields(*stat) : std::vector<std::string>{};

  const auto utime = number(fields, 14);
  const auto stime = number(fields, 15);
  if (utime && stime && ticks > 0) {
    out.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    // User and system time are in clock ticks: 250 and 50 at 100 ticks per second give 3 seconds.
    out.Sample("process_cpu_seconds_total", {}, (*utime + *stime) / ticks);
  }
  if (const auto rss = number(fields, 24)) {
    out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // The field counts pages, so 1000 pages of 4096 bytes give 4096000.
    out.Sample("process_resident_memory_bytes", {}, *rss * pageSize);
  }
  std::error_code ec;
  std::filesystem::directory_iterator fds(dir + "/fd", ec);
  if (!ec) {
    double open = 0;
    for (const auto& entry : fds) {
      (void)entry;
      ++open;
    }
    out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.Sample("process_open_fds", {}, open);
  }
  struct rlimit limit {};
  // getrlimit answers for the calling process, so the limit is left out for any other id. An
  // unlimited value is written as 0.
  if (pid == "self" && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out.Sample("process_max_fds", {}, limit.rlim_cur == RLIM_INFINITY ? 0.0 : static_cast<double>(limit.rlim_cur));
  }
  const auto start = number(fields, 22);
  const auto boot = bootTime(procRoot);
  if (start && boot && ticks > 0) {
    out.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    // The start is in ticks since boot: 5000 at 100 per second puts it 50 seconds after the boot
    // time.
    out.Sample("process_start_time_seconds", {}, *boot + *start / ticks);
  }
}

}  // namespace plovet::metrics
