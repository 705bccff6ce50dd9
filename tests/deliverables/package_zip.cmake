# cmake -DCPACK=... -DBINARY_DIR=... -DPACKAGE=<zip's name without .zip>
#       -DVERSION=... -DEMULATOR=<wine-run.sh;32|64> -DOBJDUMP=... -P package_zip.cmake
# Makes the Windows zip as a release does, unpacks it into an empty folder
# named as users' folders are (blanks, Latin-1 letters, CJK), checks its files
# (no debug information in them) and SHA256SUMS, and runs the packaged semhost.exe from there under Wine:
# --version, info, check on both modules, run Corvane, run it into a WAV and
# that WAV back in, play Ostinel into a MIDI file; files with names in those
# scripts, by relative and absolute paths, and a copy of the modules whose
# path is longer than 260 characters.
cmake_policy(VERSION 3.25)
set(work ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${work})
set(unpacked "${work}/Müller Jürgen/日本 modules")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -B ${work}/cpack
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(zip ${work}/cpack/${PACKAGE}.zip)
if(NOT rc EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${PACKAGE}.zip: ${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()

file(GLOB_RECURSE files RELATIVE "${unpacked}" "${unpacked}/*")
list(SORT files)
set(expected COPYING.libsndfile.txt Corvane.sem LICENSE Ostinel.sem README.txt SHA256SUMS semhost.exe)
list(TRANSFORM expected PREPEND ${PACKAGE}/)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds '${files}', expected '${expected}'")
endif()
set(dir "${unpacked}/${PACKAGE}")
# As released, whatever build it was packed from: no debug information.
foreach(f Corvane.sem Ostinel.sem semhost.exe)
  execute_process(COMMAND ${OBJDUMP} -h "${dir}/${f}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR sections MATCHES "\\.debug_")
    file(SIZE "${dir}/${f}" size)
    message(FATAL_ERROR "${f} in the zip carries debug information (${size} bytes), or objdump failed (${rc})")
  endif()
endforeach()

# Every other file once in SHA256SUMS, with its hash.
file(STRINGS "${dir}/SHA256SUMS" lines)
set(summed "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "SHA256SUMS: malformed line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_2})
  file(SHA256 "${dir}/${name}" hash)
  if(NOT hash STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "SHA256SUMS: ${name} has ${hash}, the list says ${CMAKE_MATCH_1}")
  endif()
  list(APPEND summed ${name})
endforeach()
if(NOT summed STREQUAL "COPYING.libsndfile.txt;Corvane.sem;LICENSE;Ostinel.sem;README.txt;semhost.exe")
  message(FATAL_ERROR "SHA256SUMS lists '${summed}'")
endif()
file(READ "${dir}/README.txt" readme)
if(NOT readme MATCHES "Ostinel and Corvane ${VERSION}")
  message(FATAL_ERROR "README.txt does not name version ${VERSION}")
endif()

# The packaged program, from the unpacked folder, as a user runs it.
if(NOT DEFINED ENV{WINEPREFIX})
  set(ENV{WINEPREFIX} ${BINARY_DIR}/.wine)
endif()
# Wine reads the command line's bytes in the locale's encoding; Windows
# itself hands programs UTF-16.
set(ENV{LC_ALL} C.UTF-8)
# A copy of the modules deeper than the plain Windows calls reach.
set(deep "${dir}")
foreach(letter a b c d)
  string(REPEAT ${letter} 60 folder)
  string(APPEND deep "/${folder}")
endforeach()
file(MAKE_DIRECTORY "${deep}")
file(COPY "${dir}/Corvane.sem" "${dir}/Ostinel.sem" DESTINATION "${deep}")
file(COPY_FILE "${dir}/Corvane.sem" "${dir}/コルヴァン.sem")
# Absolute paths as Windows names them (Wine's Z: is /).
string(REPLACE "/" "\\" win_dir "Z:${dir}")
string(REPLACE "/" "\\" win_deep "Z:${deep}")
string(LENGTH "${win_deep}\\Corvane.sem" deep_length)
if(deep_length LESS_EQUAL 260)
  message(FATAL_ERROR "the deep folder's path is only ${deep_length} characters")
endif()

string(REPLACE "." "\\." version_pattern "${VERSION}")
# Each run: the exit status it must end with, its arguments (comma-separated),
# a pattern its output must hold (standard output, or the error output when
# the status is not 0).
set(runs
  0 "--version" "^semhost ${version_pattern}\n"
  0 "info,コルヴァン.sem" "\\| Corvane - v${version_pattern}\n"
  0 "info,${win_deep}\\Corvane.sem" "\\| Corvane - v${version_pattern}\n"
  1 "info,無い.sem" "semhost: cannot open '無い\\.sem'"
  0 "check,${win_deep}\\Corvane.sem,${win_dir}\\Ostinel.sem"
    "[0-9]+ passed, 0 failed, 0 crashed, [0-9]+ skipped, 0 warnings"
  0 "run,Corvane.sem" "samples converted +[0-9]+"
  # WAV out and back in: the Windows semhost.exe carries libsndfile.
  # The sweep's first output, 44 (440 Hz), is the WAV's first sample read back.
  0 "run,Corvane.sem,-o,出力.wav" "written to +出力\\.wav"
  0 "run,Corvane.sem,-i,出力.wav,-o,-" "\n0,44,"
  0 "run,${win_deep}\\Corvane.sem,-o,${win_deep}\\Ausgabe Jürgen.wav" "written to +Z:"
  0 "run,Corvane.sem,-i,${win_deep}\\Ausgabe Jürgen.wav,-o,-" "\n0,44,"
  0 "play,Ostinel.sem,-q,-o,メロディ.mid" "MIDI Out: 26 messages"
  0 "play,${win_deep}\\Ostinel.sem,-q,--set,Mode=2,-m,メロディ.mid" "Note On")
while(runs)
  list(POP_FRONT runs expect args pattern)
  string(REPLACE "," ";" args "${args}")
  string(TIMESTAMP start "%s")
  execute_process(COMMAND ${EMULATOR} ./semhost.exe ${args} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(TIMESTAMP end "%s")
  math(EXPR seconds "${end} - ${start}")
  set(said "${out}")
  if(NOT expect EQUAL 0)
    set(said "${err}")
  endif()
  if(NOT rc EQUAL expect OR NOT said MATCHES "${pattern}")
    message(FATAL_ERROR "semhost.exe ${args}: exit ${rc} (expected ${expect}), output:\n${out}${err}")
  endif()
  string(REGEX MATCH "${pattern}" line "${said}")
  string(STRIP "${line}" line)
  string(REPLACE ";" " " args "${args}")
  message(STATUS "semhost.exe ${args}: exit ${rc} in ${seconds} s, '${line}'")
endwhile()
