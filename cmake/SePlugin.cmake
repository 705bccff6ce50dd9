# se_add_plugin(<Name> FORM <1002|0> SOURCES ...)
#   Builds <Name>.sem at the top of the build tree: the module sources with
#   the deliverable's own build of the framework, exporting exactly the two
#   entry points. Also makes <Name>_core, a static library of the same code
#   for unit tests that call the module classes directly.
function(se_add_plugin name)
  cmake_parse_arguments(P "" "FORM" "SOURCES" ${ARGN})
  add_library(${name}_core STATIC ${P_SOURCES} ${SE_SDK2_SOURCES})
  target_include_directories(${name}_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_core PUBLIC se_version)
  target_compile_definitions(${name}_core PUBLIC SE_PROCESS_MEMBER_FORM=${P_FORM}
                             SE_CONTRACTS=$<BOOL:${SE_CONTRACTS}>)
  set_target_properties(${name}_core PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} MODULE ${SE_SDK2_ENTRY_SOURCE})
  target_link_libraries(${name} PRIVATE ${name}_core)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".sem"
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # Only the two dllexport'ed entry points leave the library.
    target_link_options(${name} PRIVATE -Wl,--exclude-all-symbols -Wl,--kill-at)
  else()
    # Everything else stays local, whatever the compiler or a sanitizer emits.
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      # (Sanitizer runtimes are resolved by the loading program instead.)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
