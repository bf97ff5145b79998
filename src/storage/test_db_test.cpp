// Shared helpers of the storage tests (compiled into the test executable only).
#include "storage/test_db.h"

#include <gtest/gtest.h>

namespace plovet::storage::testdb {

// ASSERT_ macros work only in functions that return void, so each failed check is recorded with
// EXPECT_TRUE and followed by a return of the rows read so far.
std::vector<std::vector<std::string>> Rows(sql::Connection& db, const std::string& query) {
  std::vector<std::vector<std::string>> out;
  auto st = db.Prepare(query);
  EXPECT_TRUE(st) << query << ": " << st.error().message();
  if (!st) return out;
  while (true) {
    auto row = st->Step();
    EXPECT_TRUE(row) << query << ": " << row.error().message();
    if (!row || !*row) return out;
    std::vector<std::string> cells;
    for (int i = 0; i < st->ColumnCount(); ++i) cells.push_back(st->IsNull(i) ? "NULL" : st->Text(i));
    out.push_back(std::move(cells));
  }
}

// The rows (1, NULL) and (2, x) give "1|NULL\n2|x"; a query without rows gives an empty text.
std::string Dump(sql::Connection& db, const std::string& query) {
  std::string out;
  for (const auto& row : Rows(db, query)) {
    if (!out.empty()) out += "\n";
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
  }
  return out;
}

}  // namespace plovet::storage::testdb
