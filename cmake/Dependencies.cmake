# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
if(PLOVET_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(CURL REQUIRED)  # bench-floor only: the product does not link libcurl
endif()
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED CONFIG)  # its own package configuration: CMake 3.30 dropped FindBoost
find_library(UUID_LIBRARY uuid REQUIRED)

# One build for several Debian releases: the libraries whose shared library is named differently in
# Debian 12 and 13 (libfmt9/libfmt10, libyaml-cpp0.7/0.8, libnettle8/libnettle8t64) are compiled in:
# fmt header-only, yaml-cpp and nettle from their static archives, which both releases' -dev packages
# ship. What is left to link shared (libc, libstdc++, SQLite, libuuid, zlib) has one name in both.
# The release packages (scripts/package.sh) turn it on; other builds link all of them shared.
option(PLOVET_PORTABLE_LINK
       "Compile in fmt (header-only), yaml-cpp and nettle, so that one build runs on Debian 12 and 13" OFF)
if(PLOVET_PORTABLE_LINK)
  find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1
                                            INTERFACE_INCLUDE_DIRECTORIES ${FMT_INCLUDE_DIR})
  find_path(YAML_CPP_INCLUDE_DIR yaml-cpp/yaml.h REQUIRED)
  find_library(YAML_CPP_ARCHIVE libyaml-cpp.a REQUIRED)
  add_library(yaml-cpp STATIC IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${YAML_CPP_ARCHIVE}
                                            INTERFACE_INCLUDE_DIRECTORIES ${YAML_CPP_INCLUDE_DIR})
  find_library(NETTLE_LIBRARY libnettle.a REQUIRED)  # SHA-256 of documents
else()
  find_package(fmt REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_library(NETTLE_LIBRARY nettle REQUIRED)  # SHA-256 of documents
endif()
