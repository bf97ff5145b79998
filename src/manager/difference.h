#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/application.h"

namespace plovet::manager {

// What a pull has to do: applications that POLM assigns and the local database lacks, stored
// applications that POLM no longer assigns, and, for applications known on both sides, POLM's
// record.
struct Difference {
  std::vector<model::Application> toAdd;
  std::vector<model::Application> toRemove;
  std::vector<model::Application> toUpdate;
};

// Splits the applications by identity (context and policy); the application id takes no part,
// so an application that POLM lists under a new id is an update. To-add keeps POLM's order;
// to-remove (local records) and to-update (POLM's records) keep the local order.
Difference getDifference(const std::vector<model::Application>& local,
                         const std::vector<model::Application>& centralized);
// The same, moving POLM's records into the lists instead of copying them.
Difference getDifference(const std::vector<model::Application>& local, std::vector<model::Application>&& centralized);

// Inserts `text` into the ascending, duplicate-free `list` (byte-wise order) unless it is there.
std::vector<std::string> InsertUniqString(std::vector<std::string> list, const std::string& text);

// Appends `text` unless an equal text is in the list already (order of first insertion).
void AppendUnique(std::vector<std::string>& list, const std::string& text);
bool Contains(const std::vector<std::string>& list, const std::string& text);

// The log form of a list of applications: one "ID:<id>, ContextID:<ctx>, PolicyID:<policy>" text
// each, as a JSON array; with a limit, only the first `limit` applications.
std::string ApplicationsLogForm(const std::vector<model::Application>& applications, size_t limit = SIZE_MAX);
// How many applications a record that lists them at Info names at most.
inline constexpr size_t kAppsLogLimit = 10;
// A JSON array of texts, for log fields.
std::string JSONList(const std::vector<std::string>& texts);

}  // namespace plovet::manager
