#pragma once

#include <sqlite3.h>

#include <atomic>

namespace plovet::storage::testing {

// FakeReadOnlyVfs stands in for a database file that cannot be opened for writing, whoever the
// process runs as (file modes do not stop root, so a chmod cannot show this in tests run as root).
// While it exists it is SQLite's default file layer: it forwards everything to the layer it
// replaced, but while `read_only` is set it opens main database files read-only, which is what
// SQLite's unix layer falls back to when the operating system refuses to open the file for writing.
// One at a time, created and destroyed on the test's thread.
class FakeReadOnlyVfs {
 public:
  FakeReadOnlyVfs() : base_(sqlite3_vfs_find(nullptr)) {
    holder_.vfs = *base_;
    holder_.vfs.zName = "plovet-fake-read-only";
    holder_.vfs.xOpen = &FakeReadOnlyVfs::Open;
    holder_.self = this;
    sqlite3_vfs_register(&holder_.vfs, 1);
  }
  ~FakeReadOnlyVfs() {
    sqlite3_vfs_unregister(&holder_.vfs);
    sqlite3_vfs_register(base_, 1);
  }
  FakeReadOnlyVfs(const FakeReadOnlyVfs&) = delete;
  FakeReadOnlyVfs& operator=(const FakeReadOnlyVfs&) = delete;

  std::atomic<bool> read_only{false};

 private:
  // The layer's record first, so that SQLite's pointer to it leads back to this object.
  struct Holder {
    sqlite3_vfs vfs;
    FakeReadOnlyVfs* self;
  };

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    FakeReadOnlyVfs* self = reinterpret_cast<Holder*>(vfs)->self;
    if (self->read_only && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    // The base layer finds its own state through the record it is given: give it its own.
    return self->base_->xOpen(self->base_, name, file, flags, out_flags);
  }

  sqlite3_vfs* base_;
  Holder holder_{};
};

}  // namespace plovet::storage::testing
