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

# A header-only library as an INTERFACE target NAME whose include folder holds
# only a link LINK to DIR (cached as VAR): the build machine's /usr/include
# stays out of cross builds.
function(se_header_library name var dir header link package)
  set(${var} ${dir} CACHE PATH "${name} headers")
  if(NOT EXISTS ${${var}}/${header})
    message(FATAL_ERROR "${header} not found in ${${var}} (apt-get install ${package})")
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include/${name})
  file(CREATE_LINK ${${var}} ${PROJECT_BINARY_DIR}/include/${name}/${link} SYMBOLIC)
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/include/${name})
endfunction()

if(SE_BUILD_HOST)
  # Header-only, the same for every target.
  se_header_library(se_cli11 SE_CLI11_DIR /usr/include/CLI CLI.hpp CLI libcli11-dev)
  se_header_library(se_json SE_NLOHMANN_DIR /usr/include/nlohmann json.hpp nlohmann nlohmann-json3-dev)

  # The browser panel's server.
  if(PKG_CONFIG_FOUND AND Threads_FOUND)
    pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  endif()
endif()
