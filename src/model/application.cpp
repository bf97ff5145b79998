/*
 * Turns an application document into an Application value and holds two rules for its status: the
 * text of each number and the move made on revocation. Parsing goes from the raw text through
 * jsondoc into typed fields, stops at the first member that fails to decode and hands back only
 * that error. The document has no say in Status, DeploymentError or EverDeployed, so a parsed
 * application starts as ToAdd until a caller sets something else.
 */
#include "model/application.h"

#include "model/json_doc.h"

namespace plovet::model {

namespace {

using jsondoc::Field;

}  // namespace

std::string String(ApplicationStatus status) {
  // Switching on the number lets a value outside the enum, such as 13, reach the default and give
  // an empty text.
  switch (static_cast<int>(status)) {
    case 0: return "to_add";
    case 1: return "to_update";
    case 2: return "to_delete";
    case 3: return "adding";
    case 4: return "updating";
    case 5: return "removing";
    case 6: return "deployed";
    case 7: return "error";
    case 8: return "completed";
    case 9: return "to_add_after_installation";
    case 10: return "to_update_after_installation";
    case 11: return "to_remove_without_revokation";
    case 12: return "completed_with_error";
    default: return "";
  }
}

void Application::TravelToRevokeStatus() {
  // Once deployed, an application needs a real revocation whatever its status is now: Updating (4)
  // becomes ToDelete (2) here, but ToRemoveWithoutRevokation (11) below when it never was
  // deployed.
  if (EverDeployed) {
    Status = ApplicationStatus::ToDelete;
    return;
  }
  switch (Status) {
    case ApplicationStatus::ToAdd:
    case ApplicationStatus::ToUpdate:
    case ApplicationStatus::Adding:
    case ApplicationStatus::Updating:
    case ApplicationStatus::Error:
    case ApplicationStatus::ToAddAfterInstallation:
    case ApplicationStatus::ToUpdateAfterInstallation:
    case ApplicationStatus::CompletedWithError:
      Status = ApplicationStatus::ToRemoveWithoutRevokation;
      break;
    case ApplicationStatus::Deployed:
    case ApplicationStatus::Completed:
      Status = ApplicationStatus::ToDelete;
      break;
    // ToDelete, Removing and ToRemoveWithoutRevokation already lead to removal and stay as they
    // are, as does a number outside the enum.
    default:
      break;
  }
}

std::string Application::String() const {
  return "(ID: " + ID + ", ContextID: " + ContextID + ", PolicyID: " + PolicyID +
         ", Status: " + model::String(Status) + ", SeqID " + std::to_string(SequenceID) + ")";
}

Result<Application> NewApplicationFromJSON(std::string_view document) {
  auto doc = jsondoc::Parse(document);
  if (!doc) return Fail(doc.error());
  Application app;
  // A null document is accepted: the fields keep their defaults, so ID is empty and Enabled is
  // false, and only the text is stored.
  if (doc->kind == jsondoc::Kind::Null) {
    app.JSON = std::string(document);
    return app;
  }
  if (doc->kind != jsondoc::Kind::Object) return Fail(jsondoc::NotAnObject(*doc, "model.Application"));
  const jsondoc::Value& d = *doc;
  if (Error err = jsondoc::DecodeString(d.Get("id"), {"Application", "id"}, app.ID)) return Fail(err);
  const std::pair<const char*, std::string*> refs[] = {{"context", &app.ContextID}, {"policy", &app.PolicyID}};
  for (const auto& [key, id] : refs) {
    const jsondoc::Value* ref = d.Get(key);
    auto present = jsondoc::ExpectObject(ref, {"Application", key}, "struct");
    if (!present) return Fail(present.error());
    if (!*present) continue;
    const std::string id_path = std::string(key) + ".id";
    const std::string type_path = std::string(key) + ".type";
    if (Error err = jsondoc::DecodeString(ref->Get("id"), {"Application", id_path}, *id)) return Fail(err);
    std::string type;
    if (Error err = jsondoc::DecodeString(ref->Get("type"), {"Application", type_path}, type)) return Fail(err);
    // Both types are decoded, so a context type that is a number fails the parse too, but only the
    // policy's type is kept.
    if (id == &app.PolicyID) app.PolicyType = std::move(type);
  }
  if (Error err = jsondoc::DecodeBool(d.Get("enabled"), {"Application", "enabled"}, app.Enabled)) return Fail(err);
  if (Error err = jsondoc::DecodeInt64(d.Get("sequenceId"), {"Application", "sequenceId"}, app.SequenceID)) {
    return Fail(err);
  }
  if (Error err = jsondoc::DecodeTime(d.Get("updatedAt"), {"Application", "updatedAt"}, app.UpdatedAt)) {
    return Fail(err);
  }
  app.JSON = std::string(document);
  return app;
}

}  // namespace plovet::model
