# cmake -DCPACK=... -DBINARY_DIR=... -DVERSION=... -DMODULES=<lib/...> -P package_deb.cmake
# Makes the .deb (and the tarball) as a release does, checks its dependencies,
# unpacks it into an empty root (dpkg-deb -x: no package database needed),
# checks the tarball holds the same binaries, and runs the installed semhost
# on the installed modules: info, and check.
cmake_policy(VERSION 3.25)
set(work ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/root)
execute_process(COMMAND ${CPACK} -G "DEB;TGZ" --config ${BINARY_DIR}/CPackConfig.cmake -B ${work}/cpack
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB deb ${work}/cpack/*.deb)
file(GLOB tarball ${work}/cpack/*.tar.gz)
if(NOT rc EQUAL 0 OR NOT deb OR NOT tarball)
  message(FATAL_ERROR "cpack made no .deb and .tar.gz: ${out}")
endif()

execute_process(COMMAND dpkg-deb -f ${deb} Package Version Depends OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
string(REPLACE "." "\\." version_pattern "${VERSION}")
# semhost reads audio files through libsndfile; every program needs the C library.
foreach(pattern "Package: ostinel-corvane" "Version: ${version_pattern}" "Depends:.*libc6 \\(>=" "libsndfile1")
  if(NOT fields MATCHES "${pattern}")
    message(FATAL_ERROR "the .deb's control fields lack '${pattern}':\n${fields}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -x ${deb} ${work}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
file(GLOB_RECURSE files RELATIVE ${work}/root ${work}/root/*)
list(SORT files)
set(expected usr/bin/semhost usr/${MODULES}/Corvane.sem usr/${MODULES}/Ostinel.sem
    usr/share/doc/ostinel-corvane/LICENSE usr/share/doc/ostinel-corvane/README.txt
    usr/share/doc/ostinel-corvane/copyright)
if(MAN)
  list(APPEND expected usr/share/man/man1/semhost.1.gz)
endif()
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the .deb installs '${files}', expected '${expected}'")
endif()

# The tarball holds the same programs and modules, so what runs below holds for both.
file(MAKE_DIRECTORY ${work}/tarball)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${tarball} WORKING_DIRECTORY ${work}/tarball RESULT_VARIABLE rc)
file(GLOB tar_root ${work}/tarball/*)
foreach(f bin/semhost ${MODULES}/Corvane.sem ${MODULES}/Ostinel.sem)
  file(SHA256 ${work}/root/usr/${f} from_deb)
  set(from_tar "")
  if(rc EQUAL 0 AND EXISTS ${tar_root}/usr/${f})
    file(SHA256 ${tar_root}/usr/${f} from_tar)
  endif()
  if(NOT from_tar STREQUAL from_deb)
    message(FATAL_ERROR "the tarball's usr/${f} is not the .deb's")
  endif()
endforeach()

set(semhost ${work}/root/usr/bin/semhost)
set(modules ${work}/root/usr/${MODULES})
set(runs
  "--version" "^semhost ${version_pattern}\n"
  "info,${modules}/Corvane.sem" "Corvane - v${version_pattern}"
  "info,${modules}/Ostinel.sem" "id +Ostinel"
  # The modules as installed (stripped, as Debian's are) pass their own checks.
  "check,${modules}/Corvane.sem,${modules}/Ostinel.sem" "[0-9]+ passed, 0 failed, 0 crashed, [0-9]+ skipped, 0 warnings")
while(runs)
  list(POP_FRONT runs args pattern)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${semhost} ${args} WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "semhost ${args}: exit ${rc}, output:\n${out}${err}")
  endif()
  string(REGEX MATCH "${pattern}" line "${out}")
  string(STRIP "${line}" line)
  string(REPLACE ";" " " args "${args}")
  message(STATUS "semhost ${args}: exit 0, '${line}'")
endwhile()
