/*
 * Turns the JSON body of a request into its record. Each parse function pairs key names with
 * decoders that write straight into a local record, and DecodeObject walks the body's members and
 * runs the matching decoder. Decoding goes on past a bad value, but an error then discards the
 * whole record, so a caller gets either a complete decode or the first error.
 */
#include "server/request_bodies.h"

#include <functional>
#include <utility>

#include "base/equal_fold.h"
#include "model/json_doc.h"
#include "model/json_type_error.h"

namespace plovet::server {

namespace {

using jsondoc::Kind;
using jsondoc::Value;

Error DecodeTexts(const Value& v, const jsondoc::Field& field, std::vector<std::string>& out) {
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::Array) return jsondoc::TypeError(v, field, "[]string");
  std::vector<std::string> texts;
  Error first;
  // Bad items keep their place and the loop goes on: ["a", 1, "b"] puts three entries in out and
  // returns the error for the 1.
  for (const Value& item : v.items) {
    std::string text;
    Error err = jsondoc::DecodeString(&item, field, text);
    if (err && !first) first = err;
    texts.push_back(std::move(text));
  }
  out = std::move(texts);
  return first;
}

// One decodable field of a request record.
struct FieldDecoder {
  std::string_view key;
  std::function<Error(const Value&, const jsondoc::Field&)> decode;
};

// Decodes the members of a top-level object in document order; the first error is returned
// after every member was tried.
Error DecodeObject(std::string_view body, std::string_view record, const std::vector<FieldDecoder>& fields) {
  auto parsed = jsondoc::Parse(body);
  if (!parsed) return parsed.error();
  const Value& root = *parsed;
  if (root.kind == Kind::Null) return {};
  if (root.kind != Kind::Object) {
    return jsondoc::NotOfType(root, "server." + std::string(record));
  }
  Error first;
  // Keys that differ only in case reach the same decoder, so for {"id":"a","ID":"b"} the later "b"
  // stays.
  for (const auto& [key, value] : root.members) {
    for (const FieldDecoder& field : fields) {
      if (!EqualFold(key, field.key)) continue;
      Error err = field.decode(value, jsondoc::Field{record, field.key});
      if (err && !first) first = err;
      break;
    }
  }
  return first;
}

// The decoder holds a reference, so out must outlive it; here the decoders last only for the
// DecodeObject call.
std::function<Error(const Value&, const jsondoc::Field&)> Text(std::string& out) {
  return [&out](const Value& v, const jsondoc::Field& f) { return jsondoc::DecodeString(&v, f, out); };
}

}  // namespace

Result<schedRequest> ParseSchedRequest(std::string_view body) {
  schedRequest request;
  Error err = DecodeObject(body, "schedRequest", {{"id", Text(request.id)}});
  if (err) return Fail(err);
  return request;
}

Result<runRequest> ParseRunRequest(std::string_view body) {
  runRequest request;
  Error err = DecodeObject(
      body, "runRequest",
      {{"policyId", Text(request.policyId)},
       {"contextIds", [&](const Value& v, const jsondoc::Field& f) { return DecodeTexts(v, f, request.contextIds); }},
       {"tag", Text(request.tag)},
       {"state", Text(request.state)},
       {"arg", Text(request.arg)}});
  if (err) return Fail(err);
  return request;
}

}  // namespace plovet::server
