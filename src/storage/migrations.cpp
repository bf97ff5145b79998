/*
 * Holds the database schema as an ordered list of SQL script pairs, one to apply and one to revert
 * each step. The steps build on each other: the first creates the base tables, and later ones add
 * columns, fill them from existing rows or replace the dependency table. MigrationManager takes a
 * copy of the list, runs it from front to back or in reverse, and records each id once its script
 * has succeeded.
 */
#include "storage/migrations.h"

namespace plovet::storage {

// The scripts are part of the database contract: existing files were built by exactly these texts.
const std::vector<Migration>& Migrations() {
  // Entries give the id, the apply script and the revert script. The id is what the database
  // records, so a changed id makes its script run again, and a new step belongs at the end, after
  // the tables it alters. MigrationManager runs each script inside its own transaction, so a
  // script must not contain BEGIN or COMMIT. Reverting does not always bring data back: the revert
  // of 0004_dependencies creates policies_dependencies empty. In 0002_tenant_settings, a schedule
  // whose application_id matches no application gets NULL in both new columns.
  static const std::vector<Migration> kMigrations = {
      {"0001_initial",
       R"sql(
CREATE TABLE IF NOT EXISTS applications (
	id VARCHAR(64) primary key,
	policy_id VARCHAR(36),
	context_id VARCHAR(36),
	json TEXT,
	status SMALLINT
);
CREATE INDEX IF NOT EXISTS policy_id_idx01
ON applications(policy_id);

CREATE INDEX IF NOT EXISTS status_idx01
ON applications(status);

CREATE TABLE IF NOT EXISTS policies (
	id VARCHAR(64) primary key,
	type VARCHAR(128),
	json TEXT
);

CREATE TABLE IF NOT EXISTS schedules (
	id VARCHAR(64) primary key,
	application_id VARCHAR(64),
	nextRunTime VARCHAR(64)
);

CREATE TABLE IF NOT EXISTS tasks (
	id VARCHAR(64) primary key,
	schedule_id VARCHAR(64),
	application_id VARCHAR(64)
);
)sql",
       R"sql(
DROP TABLE IF EXISTS tasks;
DROP TABLE IF EXISTS schedules;
DROP TABLE IF EXISTS policies;
DROP INDEX IF EXISTS status_idx01;
DROP INDEX IF EXISTS policy_id_idx01;
DROP TABLE IF EXISTS applications;
)sql"},
      {"0002_tenant_settings",
       R"sql(
ALTER TABLE schedules
	ADD context_id VARCHAR(64);
ALTER TABLE schedules
	ADD policy_id VARCHAR(64);

UPDATE schedules
SET (context_id, policy_id) = (
    SELECT context_id, policy_id
    FROM applications
    WHERE applications.id = schedules.application_id
);
)sql",
       R"sql(
ALTER TABLE schedules RENAME TO _schedules_old;

CREATE TABLE schedules (
	id VARCHAR(64) primary key,
	application_id VARCHAR(64),
	nextRunTime VARCHAR(64)
);

INSERT INTO schedules (id, application_id, nextRunTime)
	SELECT id, application_id, nextRunTime
	FROM _schedules_old;

DROP TABLE _schedules_old;
)sql"},
      {"0003_dependencies",
       R"sql(
PRAGMA foreign_keys = OFF;

CREATE TABLE IF NOT EXISTS policies_dependencies (
	id INTEGER PRIMARY KEY,
	policy_id VARCHAR(64),
	dependency_id VARCHAR(64),

	CONSTRAINT fk_policy_id FOREIGN KEY(policy_id) REFERENCES policies(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS policies_dependencies_dep_id_idx
ON policies_dependencies(dependency_id);

CREATE INDEX IF NOT EXISTS policies_dependencies_pol_id_idx
ON policies_dependencies(policy_id);


PRAGMA foreign_keys = ON;
)sql",
       R"sql(
PRAGMA foreign_keys = OFF;

DROP TABLE IF EXISTS policies_dependencies;

PRAGMA foreign_keys = ON;
)sql"},
      {"0004_dependencies",
       R"sql(
PRAGMA foreign_keys = OFF;

DROP TABLE IF EXISTS policies_dependencies;

CREATE TABLE IF NOT EXISTS policy_dependencies (
	policy_id VARCHAR(64),
	namespace VARCHAR(128),
	path VARCHAR(128),

	CONSTRAINT fk_policy_id FOREIGN KEY(policy_id) REFERENCES policies(id) ON DELETE CASCADE
	UNIQUE(policy_id,namespace,path)
);

PRAGMA foreign_keys = ON;
)sql",
       R"sql(
PRAGMA foreign_keys = OFF;

DROP TABLE IF EXISTS policy_dependencies;

CREATE TABLE IF NOT EXISTS policies_dependencies (
	id INTEGER PRIMARY KEY,
	policy_id VARCHAR(64),
	dependency_id VARCHAR(64),

	CONSTRAINT fk_policy_id FOREIGN KEY(policy_id) REFERENCES policies(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS policies_dependencies_dep_id_idx
ON policies_dependencies(dependency_id);

CREATE INDEX IF NOT EXISTS policies_dependencies_pol_id_idx
ON policies_dependencies(policy_id);

PRAGMA foreign_keys = ON;
)sql"},
      {"0005_applications_errors",
       R"sql(
ALTER TABLE applications
	ADD deployment_error TEXT;
)sql",
       R"sql(
ALTER TABLE applications
	DROP COLUMN deployment_error;
)sql"},
      {"0006_applications_ever_deployed",
       R"sql(
ALTER TABLE applications
	ADD ever_deployed BOOLEAN NOT NULL DEFAULT 0;

UPDATE applications SET ever_deployed = 1 WHERE status IN (1, 6, 7, 8, 10, 12);
)sql",
       R"sql(
ALTER TABLE applications
	DROP COLUMN ever_deployed;
)sql"},
  };
  // The list's own Applied flags stay false, since it is const and a manager sets them only in its
  // copy.
  return kMigrations;
}

}  // namespace plovet::storage
