/*
 * Turns jobs into JSON text and back. Encoding joins the text by hand, so that schedule and
 * payload keep the exact form they were given in. Decoding cuts the first value out of the body,
 * parses it and copies its members into a Job; a member of the wrong type does not stop the
 * copying, but the first such error becomes the result.
 */
#include "gateways/scheduler/job.h"

#include "model/json_doc.h"
#include "model/json_type_error.h"

namespace plovet::gateways::scheduler {

namespace {

using jsondoc::Kind;
using jsondoc::Value;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of the first JSON value in `body` (with the white space before it), found by its
// brackets and quotes; the whole body when its end cannot be found, so that the parser names
// the fault.
std::string_view firstValue(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && isSpace(body[i])) ++i;
  // Nothing but white space: parseFirst turns this into "EOF".
  if (i == body.size()) return body;
  const char open = body[i];
  if (open == '"' || open == '{' || open == '[') {
    // Brackets count only outside strings. For {"a":"}"}] the depth is 1 after the first brace,
    // the quoted brace is skipped, and the next one brings it back to 0, so the last bracket is
    // cut off.
    int depth = 0;
    bool inString = false;
    for (; i < body.size(); ++i) {
      const char c = body[i];
      if (inString) {
        if (c == '\\') {
          // Skips the escaped character, so that \" does not end the string.
          ++i;
        } else if (c == '"') {
          inString = false;
          // At depth 0 the string is itself the whole value, not a member of one.
          if (depth == 0) return body.substr(0, i + 1);
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        // The two bracket kinds are not told apart here: [1} is cut as one value and left for the
        // parser to refuse.
        if (--depth == 0) return body.substr(0, i + 1);
      }
    }
    return body;
  }
  // A number or literal has no closing mark, so it runs up to white space or a structural
  // character: 5,6 gives 5.
  while (i < body.size() && !isSpace(body[i]) && body[i] != ',' && body[i] != ']' && body[i] != '}' &&
         body[i] != '[' && body[i] != '{' && body[i] != '"') {
    ++i;
  }
  return body.substr(0, i);
}

Result<Value> parseFirst(std::string_view body) {
  std::string_view first = firstValue(body);
  size_t i = 0;
  while (i < first.size() && isSpace(first[i])) ++i;
  if (i == first.size()) return Fail(Error("EOF"));
  return jsondoc::Parse(first);
}

// A null event is accepted and leaves `out` as it was.
Error decodeEvent(const Value& v, Event& out) {
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::Object) return jsondoc::TypeError(v, {"Job", "event"}, "Event");
  Error first;
  // Keeps the first error only; later members are still decoded.
  auto note = [&first](Error err) {
    if (err && !first) first = std::move(err);
  };
  note(jsondoc::DecodeString(v.Get("type"), {"Event", "event.type"}, out.Type));
  note(jsondoc::DecodeString(v.Get("receiver"), {"Event", "event.receiver"}, out.Receiver));
  // Takes the source text of the value, so spacing and member order survive.
  if (const Value* payload = v.Find("payload")) out.Payload = std::string(payload->raw);
  return first;
}

// A null job is no error and leaves the defaults in `out`.
Error decodeJob(const Value& v, Job& out) {
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::Object) return jsondoc::NotOfType(v, "Job");
  Error first;
  auto note = [&first](Error err) {
    if (err && !first) first = std::move(err);
  };
  if (const Value* schedule = v.Find("schedule")) out.Schedule = std::string(schedule->raw);
  if (const Value* event = v.Find("event")) note(decodeEvent(*event, out.Event));
  note(jsondoc::DecodeString(v.Get("id"), {"Job", "id"}, out.ID));
  note(jsondoc::DecodeString(v.Get("tenantId"), {"Job", "tenantId"}, out.TenantID));
  note(jsondoc::DecodeBool(v.Get("enabled"), {"Job", "enabled"}, out.Enabled));
  note(jsondoc::DecodeString(v.Get("nextRunTime"), {"Job", "nextRunTime"}, out.NextRunTime));
  note(jsondoc::DecodeString(v.Get("lastRunTime"), {"Job", "lastRunTime"}, out.LastRunTime));
  note(jsondoc::DecodeBool(v.Get("runMissed"), {"Job", "runMissed"}, out.RunMissed));
  return first;
}

// A raw value as written into a request: null when empty, else checked to be one JSON value.
Result<std::string> rawValue(const std::string& raw, std::string_view what) {
  // Empty text is not valid JSON, so it has to be handled before the parse. The parse result
  // serves only as a check; the given text is what is returned.
  if (raw.empty()) return std::string("null");
  auto parsed = jsondoc::Parse(raw);
  if (!parsed) return Fail(Error::Wrap("invalid " + std::string(what) + ": " + parsed.error().message(), parsed.error()));
  return raw;
}

}  // namespace

Result<std::string> EncodeJob(const Job& job) {
  // Both raw values are checked before any text is built, because they are inserted without
  // quoting and a broken one would spoil the whole request.
  auto schedule = rawValue(job.Schedule, "job schedule");
  if (!schedule) return Fail(schedule.error());
  auto payload = rawValue(job.Event.Payload, "event payload");
  if (!payload) return Fail(payload.error());
  // The schedule is always written first, so each later member can begin with its comma.
  std::string out = "{\"schedule\":" + *schedule;
  out += ",\"event\":{\"type\":" + jsondoc::QuoteString(job.Event.Type) +
         ",\"receiver\":" + jsondoc::QuoteString(job.Event.Receiver) + ",\"payload\":" + *payload + "}";
  if (!job.ID.empty()) out += ",\"id\":" + jsondoc::QuoteString(job.ID);
  if (!job.TenantID.empty()) out += ",\"tenantId\":" + jsondoc::QuoteString(job.TenantID);
  if (job.Enabled) out += ",\"enabled\":true";
  if (!job.NextRunTime.empty()) out += ",\"nextRunTime\":" + jsondoc::QuoteString(job.NextRunTime);
  if (!job.LastRunTime.empty()) out += ",\"lastRunTime\":" + jsondoc::QuoteString(job.LastRunTime);
  if (job.RunMissed) out += ",\"runMissed\":true";
  return out + "}";
}

Result<Job> DecodeJob(std::string_view body) {
  auto value = parseFirst(body);
  if (!value) return Fail(value.error());
  Job job;
  if (Error err = decodeJob(*value, job)) return Fail(err);
  return job;
}

Result<std::vector<Job>> DecodeJobs(std::string_view body) {
  auto value = parseFirst(body);
  if (!value) return Fail(value.error());
  std::vector<Job> jobs;
  // A null body counts as an empty list.
  if (value->kind == Kind::Null) return jobs;
  if (value->kind != Kind::Array) return Fail(jsondoc::NotOfType(*value, "[]Job"));
  Error first;
  for (const Value& item : value->items) {
    // Each item is decoded in place. One bad item makes the whole list fail below, with the error
    // of the earliest one; no partial list is returned.
    jobs.emplace_back();
    Error err = item.kind == Kind::Object || item.kind == Kind::Null ? decodeJob(item, jobs.back())
                                                                      : jsondoc::NotOfType(item, "Job");
    if (err && !first) first = err;
  }
  if (first) return Fail(first);
  return jobs;
}

}  // namespace plovet::gateways::scheduler
