# Every library from outside the project, found or built in one place; the
# folders below link the targets named here. (libsndfile is looked up by the
# host core, the one part that reads and writes audio files.)
#
#   GTest::gtest_main  GoogleTest, built from source with each target's compiler
#   benchmark::benchmark  Google Benchmark, where Debian ships it (native Linux)
#   se_cli11           CLI11 headers
#   se_json            nlohmann-json headers
#   PkgConfig::HTTPLIB cpp-httplib, where Debian ships it (native Linux)
#   Threads::Threads

find_package(Threads)
find_package(PkgConfig QUIET)

if(SE_BUILD_TESTS)
  set(SE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources, built per target")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  endif()
  add_subdirectory(${SE_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/tests/googletest EXCLUDE_FROM_ALL)
endif()

if(SE_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

if(SE_BUILD_HOST)
  # The header-only libraries are the same for every target; each is reached
  # through a folder of its own so cross builds never see the build machine's
  # /usr/include.
  set(SE_CLI11_DIR "/usr/include/CLI" CACHE PATH "CLI11 headers")
  if(NOT EXISTS ${SE_CLI11_DIR}/CLI.hpp)
    message(FATAL_ERROR "CLI11 not found at ${SE_CLI11_DIR} (apt-get install libcli11-dev)")
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/cli11)
  file(CREATE_LINK ${SE_CLI11_DIR} ${PROJECT_BINARY_DIR}/include/cli11/CLI SYMBOLIC)
  add_library(se_cli11 INTERFACE)
  target_include_directories(se_cli11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/include/cli11)

  set(SE_NLOHMANN_DIR "/usr/include/nlohmann" CACHE PATH "nlohmann-json headers")
  if(NOT EXISTS ${SE_NLOHMANN_DIR}/json.hpp)
    message(FATAL_ERROR "nlohmann-json not found at ${SE_NLOHMANN_DIR} (apt-get install nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/json)
  file(CREATE_LINK ${SE_NLOHMANN_DIR} ${PROJECT_BINARY_DIR}/include/json/nlohmann SYMBOLIC)
  add_library(se_json INTERFACE)
  target_include_directories(se_json SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/include/json)

  # The browser panel's server.
  if(PKG_CONFIG_FOUND AND Threads_FOUND)
    pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  endif()
endif()
