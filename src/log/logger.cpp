/*
 * Builds typed fields, filters records by level and passes the encoded lines to a sink. The four
 * level methods go through Log, which checks Enabled, has Encode stamp and format the record, and
 * makes one Write call per record. Logger takes no lock of its own, so concurrent use relies on
 * the sink; MemorySink guards its lines with a mutex.
 */
#include "log/logger.h"

#include <fmt/format.h>

#include "log/encoder.h"

namespace plovet::log {

Field Str(std::string key, std::string value) { return {std::move(key), std::move(value)}; }
Field Int(std::string key, int64_t value) { return {std::move(key), value}; }
Field Bool(std::string key, bool value) { return {std::move(key), value}; }
Field Dur(std::string key, Duration value) { return {std::move(key), value}; }
Field Time(std::string key, SystemTime value) { return {std::move(key), value}; }
Field Json(std::string key, std::string encoded_json) { return {std::move(key), RawJson{std::move(encoded_json)}}; }
Field Err(const plovet::Error& err) { return {"error", err.message()}; }

Logger::Logger(std::shared_ptr<Sink> sink, Format format, Level level, std::string name,
               std::shared_ptr<const Clock> clock)
    : sink_(std::move(sink)),
      format_(format),
      level_(level),
      name_(std::move(name)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

// The null sink is what silences this logger: Enabled is false without a sink, whatever the level,
// so even a Fatal record is dropped.
std::shared_ptr<Logger> Logger::Discard() {
  return std::make_shared<Logger>(nullptr, Format::Text, Level::Fatal, "");
}

void Logger::Debug(std::string_view msg, std::initializer_list<Field> fields) const { Log(Level::Debug, msg, fields); }
void Logger::Info(std::string_view msg, std::initializer_list<Field> fields) const { Log(Level::Info, msg, fields); }
void Logger::Warn(std::string_view msg, std::initializer_list<Field> fields) const { Log(Level::Warn, msg, fields); }
void Logger::Error(std::string_view msg, std::initializer_list<Field> fields) const { Log(Level::Error, msg, fields); }

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const {
  // Must come before the sink is used, since Enabled also rules out a null sink. It spares
  // disabled levels the clock call and the encoding too.
  if (!Enabled(level)) return;
  sink_->Write(Encode(level, msg, fields.begin(), fields.size()));
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields) const {
  if (!Enabled(level)) return;
  sink_->Write(Encode(level, msg, fields.data(), fields.size()));
}

void Logger::Sync() const {
  if (sink_) sink_->Sync();
}

std::string Logger::Encode(Level level, std::string_view msg, const Field* fields, size_t count) const {
  // The record only refers to name_, msg and the fields, so it must not outlive this call. The
  // absent offset selects the local zone.
  Record record{level, clock_->Now(), name_, msg, fields, count, std::nullopt};
  return format_ == Format::Json ? EncodeJson(record) : EncodeText(record);
}

void MemorySink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can walk it while other threads write.
  return lines_;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  std::string all;
  for (const auto& l : lines_) all += l;
  return all;
}

}  // namespace plovet::log
