#include "manager/difference.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace plovet::manager {

Difference getDifference(const std::vector<model::Application>& local,
                         const std::vector<model::Application>& centralized) {
  std::map<model::ApplicationIdentity, const model::Application*> localByIdentity;
  std::map<model::ApplicationIdentity, const model::Application*> centralizedByIdentity;
  for (const auto& app : local) localByIdentity[app.Identity()] = &app;
  for (const auto& app : centralized) centralizedByIdentity[app.Identity()] = &app;

  Difference diff;
  for (const auto& app : local) {
    auto found = centralizedByIdentity.find(app.Identity());
    if (found != centralizedByIdentity.end()) {
      diff.toUpdate.push_back(*found->second);
    } else {
      diff.toRemove.push_back(app);
    }
  }
  // POLM naming one identity twice would give two rows for one application: only the record
  // that the map kept (the later one) is added.
  for (const auto& app : centralized) {
    if (!localByIdentity.contains(app.Identity()) && centralizedByIdentity[app.Identity()] == &app) {
      diff.toAdd.push_back(app);
    }
  }
  return diff;
}

std::vector<std::string> InsertUniqString(std::vector<std::string> list, const std::string& text) {
  auto at = std::lower_bound(list.begin(), list.end(), text);
  if (at != list.end() && *at == text) return list;
  list.insert(at, text);
  return list;
}

void AppendUnique(std::vector<std::string>& list, const std::string& text) {
  if (!Contains(list, text)) list.push_back(text);
}

bool Contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string ApplicationsLogForm(const std::vector<model::Application>& applications) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& app : applications) {
    out.push_back("ID:" + app.ID + ", ContextID:" + app.ContextID + ", PolicyID:" + app.PolicyID);
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JSONList(const std::vector<std::string>& texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& text : texts) out.push_back(text);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace plovet::manager
