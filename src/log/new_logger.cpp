/*
 * Builds a Logger from the settings by choosing a sink, then a format, then a level, and returns
 * an error at the first setting that does not fit. Making the file sink opens no file, so a bad
 * format or level found afterwards leaves nothing on disk.
 */
#include "log/new_logger.h"

#include "log/rotating_file_sink.h"
#include "log/stdout_sink.h"

namespace plovet::log {

namespace {
constexpr int64_t kMegabyte = 1024 * 1024;
constexpr int kDefaultMaxSizeMegabytes = 100;
}  // namespace

Result<std::shared_ptr<Logger>> NewLogger(const LogConfig& config, std::string name,
                                          std::shared_ptr<const Clock> clock) {
  // Filled in here so that the file sink and the logger share one clock.
  if (!clock) clock = std::make_shared<SystemClock>();

  std::shared_ptr<Sink> sink;
  if (config.Type == "file") {
    RotatingFileOptions options;
    options.filename = config.Filename;
    // kMegabyte is 64-bit, so the product is too: 4096 gives 4294967296 bytes, beyond a 32-bit
    // int. Zero or a negative size gives 104857600.
    options.max_size_bytes = (config.MaxSize > 0 ? config.MaxSize : kDefaultMaxSizeMegabytes) * kMegabyte;
    options.max_age_days = config.MaxAge;
    options.max_backups = config.MaxBackups;
    options.compress = config.Compress;
    sink = std::make_shared<RotatingFileSink>(std::move(options), clock);
  } else if (config.Type == "stdout") {
    sink = std::make_shared<StdoutSink>();
  } else {
    return Fail(Error("Log type is invalid or empty: " + config.Type));
  }

  Format format;
  if (config.Format == "json") {
    format = Format::Json;
  } else if (config.Format == "text" || config.Format.empty()) {
    format = Format::Text;
  } else {
    return Fail(Error("Not available encoder < " + config.Format + " >. Valid encoders [json, text]"));
  }

  auto level = config.LogLevel();
  if (!level) return Fail(level.error());

  return std::make_shared<Logger>(std::move(sink), format, *level, std::move(name), std::move(clock));
}

}  // namespace plovet::log
