// The update controller's features reply, read through the local API's reader: the reader gives
// what the gateway's parser gives; a reply rebuilt from the result reads back to the same lists;
// and every log record about a feature (whose texts come from the reply) is one line of valid JSON.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "gateways/updatectrl/features_reply.h"
#include "server/features_reply_reader.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

class CheckingSink final : public log::Sink {
 public:
  void Write(std::string_view line) override {
    Require(!line.empty() && line.back() == '\n', "a log record is one whole line");
    line.remove_suffix(1);
    Require(line.find('\n') == std::string_view::npos, "a log record has no inner line feed");
    Require(nlohmann::json::accept(line), "a log record is valid JSON");
  }
};

std::string Rebuild(const std::vector<std::string>& available, const std::vector<std::string>& erroneous) {
  nlohmann::json features = nlohmann::json::array();
  for (const auto& name : available) features.push_back({{"name", name}, {"state", "installed"}});
  for (const auto& name : erroneous) {
    features.push_back({{"name", name},
                        {"state", "failed"},
                        {"error", {{"domain", "d"}, {"reason", "r"}, {"code", "c"}}}});
  }
  return nlohmann::json{{"features", features}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto logger =
      std::make_shared<const log::Logger>(std::make_shared<CheckingSink>(), log::Format::Json, log::Level::Debug, "fuzz");
  const std::string body(fuzz::AsText(data, size));

  auto read = server::FeaturesReplyReader()(body, logger);
  auto parsed = gateways::updatectrl::ParseFeaturesReply(body, *logger);
  Require(read.has_value() == parsed.has_value(), "the reader accepts what the parser accepts");
  if (!read) {
    Require(read.error().message() == parsed.error().message(), "the reader keeps the parser's error");
    Require(!read.error().message().empty(), "a rejected reply has an error text");
    return 0;
  }
  Require(read->availableFeatures == parsed->available && read->erroneousFeatures == parsed->erroneous,
          "the reader keeps the parser's lists");

  auto again = gateways::updatectrl::ParseFeaturesReply(Rebuild(parsed->available, parsed->erroneous), *logger);
  Require(again.has_value(), "a rebuilt reply parses");
  Require(again->available == parsed->available && again->erroneous == parsed->erroneous,
          "a rebuilt reply reads back to the same lists");
  return 0;
}
