/*
 * Makes a uniquely named directory under the system's temporary path, or throws when it can't.
 */
#include "testing/fakes.h"

#include <cstdlib>
#include <stdexcept>

namespace plovet::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plovet-test-XXXXXX").string();
  // mkdtemp overwrites the X's in tmpl with the final name, so path_ is set only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Passing ec keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace plovet::testing
