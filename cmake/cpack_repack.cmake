# CPack runs this after packing, to take out what differs from one packing
# to the next (the staged files themselves already carry SOURCE_DATE_EPOCH):
#   .zip: packed again from the staged files with Info-ZIP's zip -X, members
#     sorted. libarchive, which CPack packs with, records each file's change
#     time too (when it was staged; nothing can set it). Zip times are local:
#     TZ=UTC keeps them the staged files' times.
#   .tar.gz: packed again with GNU tar, members sorted by name (CPack takes
#     them in the file system's order), compressed with gzip -n (its header
#     would hold the packing time).
#   .deb: the same for both its members, and control.tar's files (made by
#     CPack at packing time) dated SOURCE_DATE_EPOCH; ar itself writes no times.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${CPACK_SE_SOURCE_DATE_EPOCH}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

# gzip again without name or time: <file> in place.
function(regzip file)
  run(sh -c "gzip -dc \"$0\" | gzip -9n > \"$0.new\" && mv \"$0.new\" \"$0\"" "${file}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    get_filename_component(parent "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
    file(GLOB_RECURSE members RELATIVE "${parent}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    list(SORT members)
    file(REMOVE "${package}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -9 -q "${package}" ${members}
                    WORKING_DIRECTORY "${parent}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "zip could not pack ${package}")
    endif()
  elseif(package MATCHES "\\.tar\\.gz$")
    get_filename_component(top "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" NAME)
    get_filename_component(parent "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
    file(REMOVE "${package}")
    run(sh -c "tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -cf - -C \"$1\" \"$2\" | gzip -9n > \"$0\""
        "${package}" "${parent}" "${top}")
  elseif(package MATCHES "\\.deb$")
    set(dir "${package}.parts")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}/control")
    execute_process(COMMAND ar x "${package}" WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${dir}/control.tar.gz" OR NOT EXISTS "${dir}/data.tar.gz")
      message(FATAL_ERROR "cannot take ${package} apart")
    endif()
    run(tar -xzf "${dir}/control.tar.gz" -C "${dir}/control")
    run(tar --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner -cf "${dir}/control.tar"
        -C "${dir}/control" .)
    run(sh -c "gzip -9n < \"$0/control.tar\" > \"$0/control.tar.gz\"" "${dir}")
    regzip("${dir}/data.tar.gz")
    file(REMOVE "${package}")
    execute_process(COMMAND ar rcD "${package}" debian-binary control.tar.gz data.tar.gz
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot put ${package} together again")
    endif()
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
