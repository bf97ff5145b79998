// Application documents: an accepted document is kept byte for byte, reads the same again, and
// its identity is what its context and policy references name.
#include "fuzz/fuzz_support.h"
#include "model/application.h"

using namespace plovet;
using plovet::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto app = model::NewApplicationFromJSON(text);
  if (!app) {
    Require(!app.error().message().empty(), "a rejected document has an error text");
    return 0;
  }
  Require(app->JSON == text, "the document is kept byte for byte");
  Require(app->Status == model::ApplicationStatus::ToAdd && !app->DeploymentError && !app->EverDeployed,
          "a new application starts as to add, with no deployment history");
  const model::ApplicationIdentity id = app->Identity();
  Require(id.ContextID == app->ContextID && id.PolicyID == app->PolicyID, "the identity is (context, policy)");
  auto again = model::NewApplicationFromJSON(app->JSON);
  Require(again.has_value() && *again == *app, "the kept document reads as the same application");
  return 0;
}
