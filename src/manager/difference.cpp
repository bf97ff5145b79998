#include "manager/difference.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

namespace plovet::manager {

Difference getDifference(const std::vector<model::Application>& local,
                         const std::vector<model::Application>& centralized) {
  return getDifference(local, std::vector<model::Application>(centralized));
}

Difference getDifference(const std::vector<model::Application>& local, std::vector<model::Application>&& centralized) {
  std::map<model::ApplicationIdentity, const model::Application*> localByIdentity;
  std::map<model::ApplicationIdentity, size_t> centralizedByIdentity;
  for (const auto& app : local) localByIdentity[app.Identity()] = &app;
  for (size_t i = 0; i < centralized.size(); ++i) centralizedByIdentity[centralized[i].Identity()] = i;

  Difference diff;
  // POLM naming one identity twice would give two rows for one application: only the record
  // that the map kept (the later one) is added. Records added are not used again below.
  // The list is sized first: a listing of thousands would otherwise grow it to twice its need.
  std::vector<bool> added(centralized.size(), false);
  size_t adds = 0;
  for (size_t i = 0; i < centralized.size(); ++i) {
    const model::ApplicationIdentity identity = centralized[i].Identity();
    if (!localByIdentity.contains(identity) && centralizedByIdentity[identity] == i) {
      added[i] = true;
      ++adds;
    }
  }
  diff.toAdd.reserve(adds);
  for (size_t i = 0; i < centralized.size(); ++i) {
    if (added[i]) diff.toAdd.push_back(std::move(centralized[i]));
  }
  // A record is moved at its last use (two stored rows of one identity use it twice).
  std::vector<size_t> uses(centralized.size(), 0);
  size_t updates = 0;
  for (const auto& app : local) {
    auto found = centralizedByIdentity.find(app.Identity());
    if (found == centralizedByIdentity.end()) continue;
    ++uses[found->second];
    ++updates;
  }
  diff.toUpdate.reserve(updates);
  diff.toRemove.reserve(local.size() - updates);
  for (const auto& app : local) {
    auto found = centralizedByIdentity.find(app.Identity());
    if (found == centralizedByIdentity.end()) {
      diff.toRemove.push_back(app);
      continue;
    }
    const size_t i = found->second;
    if (--uses[i] == 0) {
      diff.toUpdate.push_back(std::move(centralized[i]));
    } else {
      diff.toUpdate.push_back(centralized[i]);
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

std::string ApplicationsLogForm(const std::vector<model::Application>& applications, size_t limit) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& app : applications) {
    if (out.size() >= limit) break;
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
