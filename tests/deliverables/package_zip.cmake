# cmake -DCPACK=... -DBINARY_DIR=... -DPACKAGE=<zip's name without .zip>
#       -DVERSION=... -DEMULATOR=<wine-run.sh;32|64> -DOBJDUMP=... -P package_zip.cmake
# Makes the Windows zip as a release does, unpacks it into an empty folder,
# checks its files (no debug information in them) and SHA256SUMS, and runs
# the packaged semhost.exe from there under Wine: --version, check on both modules, run Corvane, and run
# it into a WAV and that WAV back in.
cmake_policy(VERSION 3.25)
set(work ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -B ${work}/cpack
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(zip ${work}/cpack/${PACKAGE}.zip)
if(NOT rc EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${PACKAGE}.zip: ${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${work}/unpacked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()

file(GLOB_RECURSE files RELATIVE ${work}/unpacked ${work}/unpacked/*)
list(SORT files)
set(expected COPYING.libsndfile.txt Corvane.sem LICENSE Ostinel.sem README.txt SHA256SUMS semhost.exe)
list(TRANSFORM expected PREPEND ${PACKAGE}/)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds '${files}', expected '${expected}'")
endif()
set(dir ${work}/unpacked/${PACKAGE})
# As released, whatever build it was packed from: no debug information.
foreach(f Corvane.sem Ostinel.sem semhost.exe)
  execute_process(COMMAND ${OBJDUMP} -h ${dir}/${f} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR sections MATCHES "\\.debug_")
    file(SIZE ${dir}/${f} size)
    message(FATAL_ERROR "${f} in the zip carries debug information (${size} bytes), or objdump failed (${rc})")
  endif()
endforeach()

# Every other file once in SHA256SUMS, with its hash.
file(STRINGS ${dir}/SHA256SUMS lines)
set(summed "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "SHA256SUMS: malformed line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_2})
  file(SHA256 ${dir}/${name} hash)
  if(NOT hash STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "SHA256SUMS: ${name} has ${hash}, the list says ${CMAKE_MATCH_1}")
  endif()
  list(APPEND summed ${name})
endforeach()
if(NOT summed STREQUAL "COPYING.libsndfile.txt;Corvane.sem;LICENSE;Ostinel.sem;README.txt;semhost.exe")
  message(FATAL_ERROR "SHA256SUMS lists '${summed}'")
endif()
file(READ ${dir}/README.txt readme)
if(NOT readme MATCHES "Ostinel and Corvane ${VERSION}")
  message(FATAL_ERROR "README.txt does not name version ${VERSION}")
endif()

# The packaged program, from the unpacked folder, as a user runs it.
if(NOT DEFINED ENV{WINEPREFIX})
  set(ENV{WINEPREFIX} ${BINARY_DIR}/.wine)
endif()
string(REPLACE "." "\\." version_pattern "${VERSION}")
set(runs
  "--version" "^semhost ${version_pattern}\n"
  "check,Corvane.sem,Ostinel.sem" "[0-9]+ passed, 0 failed, 0 crashed, [0-9]+ skipped, 0 warnings"
  "run,Corvane.sem" "samples converted +[0-9]+"
  # WAV out and back in: the Windows semhost.exe carries libsndfile.
  # The sweep's first output, 44 (440 Hz), is the WAV's first sample read back.
  "run,Corvane.sem,-o,sweep.wav" "written to +sweep\\.wav"
  "run,Corvane.sem,-i,sweep.wav,-o,-" "\n0,44,")
while(runs)
  list(POP_FRONT runs args pattern)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${EMULATOR} ./semhost.exe ${args} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "semhost.exe ${args}: exit ${rc}, output:\n${out}${err}")
  endif()
  string(REGEX MATCH "${pattern}" line "${out}")
  string(STRIP "${line}" line)
  string(REPLACE ";" " " args "${args}")
  message(STATUS "semhost.exe ${args}: exit 0, '${line}'")
endwhile()
