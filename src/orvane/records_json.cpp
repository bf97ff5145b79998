#include "orvane/records_json.h"

namespace plovet::orvane {

jsoncodec::OrderedJson ToJson(const std::vector<Unit>& value) { return jsoncodec::ObjectWriter::EncodeList(value); }

jsoncodec::OrderedJson ToJson(const HostAliasTable& value) {
  jsoncodec::OrderedJson j = jsoncodec::OrderedJson::object();
  for (const auto& [alias, address] : value) j[alias] = address;
  return j;
}

}  // namespace plovet::orvane
