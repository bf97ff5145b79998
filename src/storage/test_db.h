#pragma once

#include <string>
#include <vector>

#include "storage/sql.h"

namespace plovet::storage::testdb {

// Every row of a query as texts; NULL reads as "NULL". Test helper: fails the test on error.
std::vector<std::vector<std::string>> Rows(sql::Connection& db, const std::string& query);

// The rows joined into one text: cells separated by "|", rows by "\n".
std::string Dump(sql::Connection& db, const std::string& query);

}  // namespace plovet::storage::testdb
