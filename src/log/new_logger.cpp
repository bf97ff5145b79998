/*
 * Turns the log settings into a ready logger: it checks them, picks the sink by output type, and
 * hands sink, format, level and clock to the logger. Bad settings end in an error before any sink
 * is created.
 */
#include "log/new_logger.h"

#include "log/rotating_file_sink.h"
#include "log/stdout_sink.h"

namespace plovet::log {

namespace {
constexpr int64_t kMegabyte = 1024 * 1024;
constexpr int kDefaultMaxSizeMegabytes = 100;
}  // namespace

std::vector<Error> LogConfigFaults(const LogConfig& config) {
  std::vector<Error> faults;
  if (config.Type != "file" && config.Type != "stdout") {
    faults.push_back(Error("Log type is invalid or empty: " + config.Type));
  }
  // Empty is accepted here and becomes text in NewLogger.
  if (config.Format != "json" && config.Format != "text" && !config.Format.empty()) {
    faults.push_back(Error("Not available encoder < " + config.Format + " >. Valid encoders [json, text]"));
  }
  if (auto level = config.LogLevel(); !level) faults.push_back(level.error());
  return faults;
}

Result<std::shared_ptr<Logger>> NewLogger(const LogConfig& config, std::string name,
                                          std::shared_ptr<const Clock> clock) {
  if (std::vector<Error> faults = LogConfigFaults(config); !faults.empty()) return Fail(faults.front());
  if (!clock) clock = std::make_shared<SystemClock>();

  std::shared_ptr<Sink> sink;
  if (config.Type == "file") {
    RotatingFileOptions options;
    options.filename = config.Filename;
    // Zero or a negative size gives 100 megabytes. kMegabyte is 64 bits wide, so 4096 megabytes
    // come to 4294967296 without overflowing an int.
    options.max_size_bytes = (config.MaxSize > 0 ? config.MaxSize : kDefaultMaxSizeMegabytes) * kMegabyte;
    options.max_age_days = config.MaxAge;
    options.max_backups = config.MaxBackups;
    options.compress = config.Compress;
    sink = std::make_shared<RotatingFileSink>(std::move(options), clock);
  } else {
    sink = std::make_shared<StdoutSink>();
  }
  const Format format = config.Format == "json" ? Format::Json : Format::Text;
  // The level can be dereferenced unchecked because a bad one was already returned as a fault
  // above.
  return std::make_shared<Logger>(std::move(sink), format, *config.LogLevel(), std::move(name), std::move(clock));
}

}  // namespace plovet::log
