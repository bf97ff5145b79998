#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "log/logger.h"
#include "model/application.h"
#include "model/schedule.h"
#include "storage/migrate.h"

namespace plovet::ctl::testing {

// A service database for the tests of the status view: migrated as the service does, filled with
// applications through the service's own storage. Used from the test's thread.
class FakeStatusDb {
 public:
  explicit FakeStatusDb(std::string path) : path_(std::move(path)) {
    auto db = storage::Init(path_, log::Logger::Discard());
    EXPECT_TRUE(db) << db.error().message();
    if (db) db_ = *db;
  }

  // Stores an application (and its policy) with a status, and optionally a deployment error.
  void Add(const std::string& context, const std::string& policy, const std::string& type,
           model::ApplicationStatus status, bool everDeployed = false,
           std::optional<std::pair<std::string, std::string>> error = std::nullopt) {
    const std::string json = R"({"id":"app-)" + context + R"(","context":{"id":")" + context +
                             R"("},"policy":{"id":")" + policy + R"(","type":")" + type +
                             R"("},"enabled":true,"sequenceId":1})";
    auto app = model::NewApplicationFromJSON(json);
    ASSERT_TRUE(app) << app.error().message();
    ASSERT_FALSE(db_->AddApplication(*app));
    app->Status = status;
    app->EverDeployed = everDeployed;
    if (error) {
      errors::Error record;
      record.Domain = "units";
      record.Code = error->first;
      record.SetMessage(error->second);
      app->DeploymentError = record;
    }
    ASSERT_FALSE(db_->UpdateApplication(*app));
  }
  void Schedule(const std::string& id, const std::string& context, const std::string& nextRunTime) {
    ASSERT_FALSE(db_->AddSchedule(model::Schedule{id, "app-" + context, context, "", nextRunTime}));
  }
  // Runs a script on the service's connection.
  Error Exec(const std::string& script) {
    return db_->WithConnection([&](storage::sql::Connection& c) { return c.Exec(script.c_str()); });
  }
  // Closes the service's connection.
  void Close() { db_.reset(); }

 private:
  std::string path_;
  std::shared_ptr<storage::Sqlite> db_;
};

}  // namespace plovet::ctl::testing
