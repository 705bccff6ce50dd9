# CPack runs this after packing: each zip is packed again from the staged
# files with Info-ZIP's zip -X, members in sorted order. libarchive, which
# CPack packs with, records each file's change time too (the time it was
# staged, which nothing can set), so its zips differ from build to build.
# Zip times are local: TZ=UTC keeps them the staged files' SOURCE_DATE_EPOCH.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  get_filename_component(top "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" NAME)
  get_filename_component(parent "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
  file(GLOB_RECURSE members RELATIVE "${parent}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  list(SORT members)
  file(REMOVE "${package}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -9 -q "${package}" ${members}
                  WORKING_DIRECTORY "${parent}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zip could not pack ${package}")
  endif()
endforeach()
