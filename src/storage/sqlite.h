#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "storage/sql.h"
#include "storage/storage.h"

namespace plovet::storage {

// Sqlite is the Storage on one SQLite database file. It owns a single connection and holds its lock
// for the whole of each operation (transaction included), so it is safe for concurrent use and the
// connection-level setting of foreign keys covers every statement.
class Sqlite final : public Storage {
 public:
  // `busy_timeout` bounds the wait for a lock held by another process before "database is locked".
  // Read-only storage (for tools that look at the service's database) never creates the file and
  // fails every write.
  explicit Sqlite(std::string database_file, std::chrono::milliseconds busy_timeout = std::chrono::seconds(5),
                  sql::OpenMode mode = sql::OpenMode::ReadWrite);

  // Runs `work` with the connection held exclusively (migrations, set-up statements, tests).
  Error WithConnection(const std::function<Error(sql::Connection&)>& work);

  Error AddApplication(const model::Application& app) override;
  Error AddPolicy(const model::Policy& policy) override;
  Error AddSchedule(const model::Schedule& schedule) override;
  Error AddTask(const model::Task& task) override;
  Error DeleteApplication(const model::Application& app) override;
  Error DeletePolicy(const std::string& policy_id) override;
  Error DeleteSchedule(const std::string& schedule_id) override;
  Error DeleteTask(const std::string& task_id) override;
  Result<model::Application> FindApplication(const std::string& policy_id, const std::string& context_id) override;
  Result<model::Application> GetApplicationByID(const std::string& app_id) override;
  Result<std::vector<model::Application>> GetApplicationsByPolicyID(const std::string& policy_id) override;
  Result<std::vector<model::Application>> GetApplicationsByStatus(model::ApplicationStatus status) override;
  Result<std::vector<model::Application>> GetApplicationsForDeployment() override;
  Result<std::map<std::string, std::vector<std::string>>> GetDependenciesForPolicy(
      const std::string& policy_id) override;
  Result<std::vector<std::string>> GetPoliciesForDependency(const model::Dependency& dep) override;
  Result<model::Policy> GetPolicy(const std::string& policy_id) override;
  Result<model::Schedule> GetSchedule(const std::string& schedule_id) override;
  Result<std::vector<model::Schedule>> GetSchedulesForApp(const model::Application& app) override;
  Result<std::vector<model::Task>> GetTasksForApp(const std::string& app_id) override;
  Result<std::vector<model::Task>> GetTasksForSchedule(const std::string& schedule_id) override;
  Result<bool> IsEmpty() override;
  Result<std::vector<model::Application>> ListApplications() override;
  Result<std::vector<model::Policy>> ListPolicies() override;
  Error ForEachPolicy(const std::function<Error(model::Policy&&)>& each) override;
  Result<std::vector<model::Application>> ListApplicationSummaries() override;
  Result<std::map<int, int64_t>> CountApplicationsByStatus() override;
  Result<std::vector<model::Schedule>> ListSchedules() override;
  Result<std::vector<model::Task>> ListTasks() override;
  Error UpdateApplication(const model::Application& app) override;
  Error ClearEverDeployed(const model::Application& app) override;
  Error UpdatePolicy(const model::Policy& policy) override;
  Error UpdateSchedule(const model::Schedule& schedule) override;

 private:
  // Runs `work` in a transaction: rolled back when it fails, else committed. Caller holds mu_.
  Error transaction(const std::function<Error()>& work);
  // Runs one statement with its parameters inside the current connection. Caller holds mu_.
  template <class... Args>
  Error run(std::string_view sql, const Args&... args);

  std::mutex mu_;
  sql::Connection db_;
};

}  // namespace plovet::storage
