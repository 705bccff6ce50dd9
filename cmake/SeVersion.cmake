# The project's one version, from project(VERSION): the modules' about texts,
# semhost --version, the Windows version resources and the packages' names
# all take it from here.
#   se_version (interface library): se_version.h, the version and the target.
#   se_build_info (custom target): se_build_info.h, the commit, made at each
#     build and rewritten only when the commit or the tree's state changes.
#   se_add_version_resource(<target> <file name> <description>): a VERSIONINFO
#     resource for a Windows binary.
set(SE_PACKAGE_NAME ostinel-corvane)
set(SE_PRODUCT_NAME "Ostinel and Corvane")
set(SE_AUTHORS "the Ostinel and Corvane developers")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" se_os)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
  set(se_arch x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(AMD64|x86_64|amd64)$")
  set(se_arch x86_64)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" se_arch)
endif()
set(SE_BUILD_TARGET "${se_os}-${se_arch}")
# Package suffix: win32/win64 for Windows, linux-<arch> elsewhere.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SE_PACKAGE_TARGET win32)
  else()
    set(SE_PACKAGE_TARGET win64)
  endif()
else()
  set(SE_PACKAGE_TARGET "${se_os}-${se_arch}")
endif()

set(SE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/se_version.h.in ${SE_GENERATED_DIR}/se_version.h @ONLY)
add_library(se_version INTERFACE)
target_include_directories(se_version INTERFACE ${SE_GENERATED_DIR})

add_custom_target(se_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${SE_GENERATED_DIR}/se_build_info.h
          -P ${CMAKE_CURRENT_LIST_DIR}/build_info.cmake
  BYPRODUCTS ${SE_GENERATED_DIR}/se_build_info.h
  VERBATIM)

# Archive times and the man page's date: the commit's time, so two builds of
# one commit agree (a SOURCE_DATE_EPOCH from the environment wins).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE SE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR SE_SOURCE_DATE_EPOCH STREQUAL "")
    set(SE_SOURCE_DATE_EPOCH 0)
  endif()
endif()

# Build paths stay out of the binaries: two folders give the same bytes. The
# build tree is named before the source tree it may sit in, so it wins.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
if(WIN32)
  # No link time in the PE header.
  add_link_options(-Wl,--no-insert-timestamp)
  enable_language(RC)
endif()

function(se_add_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(SE_RC_FILETYPE VFT_APP)
  else()
    set(SE_RC_FILETYPE VFT_DLL)
  endif()
  set(SE_RC_FILE_NAME "${file_name}")
  get_filename_component(SE_RC_INTERNAL_NAME "${file_name}" NAME_WE)
  set(SE_RC_DESCRIPTION "${description}")
  set(rc ${SE_GENERATED_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
