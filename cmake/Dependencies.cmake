# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)  # bench-floor only: the product does not link libcurl
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_library(UUID_LIBRARY uuid REQUIRED)
find_library(NETTLE_LIBRARY nettle REQUIRED)  # SHA-256 of documents
