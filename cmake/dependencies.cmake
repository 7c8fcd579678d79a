# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
# Each target links what its own sources include (userspace/*/CMakeLists.txt).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# The companion schema's service code and the companion client.
find_package(gRPC CONFIG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(TBB REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util Net NetSSL Crypto)
# The infrastructure state: Boost's multi-index containers and tribool, and
# nlohmann-json for the API server's replies.
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)

# Libraries without pkg-config or CMake files.
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
find_library(JQ_LIBRARY jq REQUIRED)
# gperftools' CPU profiler, behind the helper processes' rotating profiles.
find_library(PROFILER_LIBRARY profiler REQUIRED)
# gperftools' tcmalloc, the process allocator of the agent's executable and of
# the benchmarks that measure its code (tvx_targets.cmake).
find_library(TCMALLOC_LIBRARY tcmalloc REQUIRED)
# BLAKE2b digests of process environments.
pkg_check_modules(LIBB2 REQUIRED IMPORTED_TARGET libb2)
