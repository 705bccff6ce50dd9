# What the packages tell their users: the README.txt this build packs and,
# where made, the man page. Each must say what a first hour needs.
#   cmake -DREADME=<README.txt> [-DMAN=<semhost.1.gz>] [-DMODULES=<installed modules folder>] -P package_docs.cmake
cmake_policy(VERSION 3.25)
set(failures "")
function(expect what text)
  foreach(pattern IN LISTS ARGN)
    if(NOT text MATCHES "${pattern}")
      set(failures "${failures}\n${what} lacks '${pattern}'" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

file(READ ${README} readme)
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
if(MODULES)
  # The Linux packages: where the modules are and how to run them.
  expect("README.txt" "${readme}" "${MODULES}/Corvane.sem" "${MODULES}/Ostinel.sem" "/usr/bin/semhost"
         "semhost info" "man semhost" "usr/" "0.5 stands for 5 V")
  if(readme MATCHES "certutil|semhost\\.exe|command prompt")
    string(APPEND failures "\nREADME.txt of a Linux package speaks of Windows")
  endif()
else()
  # The zips: semhost.exe, that the host does not need it, where it runs, the scale, what run writes.
  expect("README.txt" "${readme}" "semhost\\.exe" "host does not need it" "command prompt"
         "a sample of 0\\.5 stands for 5 V" "A4 at 5 V is 440 Hz, the output's 44\\.0" "data in that scale, not audio")
endif()

if(MAN)
  execute_process(COMMAND gzip -dc ${MAN} OUTPUT_VARIABLE page RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read ${MAN}")
  endif()
  # Every command with its options (from its own help) and an example, the
  # exit statuses, and the files the package installs.
  expect("the man page" "${page}" "\n\\.SH SYNOPSIS" "\n\\.SH \"EXIT STATUS\"" "\n\\.SH FILES" "${MODULES}/Corvane\\.sem")
  foreach(command info run play panel check)
    expect("the man page" "${page}" "\n\\.SS \"semhost ${command} [^\n]*\n[^\n]+.*Example:\n\\.B semhost ${command} ")
  endforeach()
  foreach(option "\\\\-i,\\\\-\\\\-input" "\\\\-\\\\-format" "\\\\-g,\\\\-\\\\-gestures" "\\\\-\\\\-port" "\\\\-\\\\-seed"
                 "\\\\-\\\\-only\\\\-failed")
    expect("the man page" "${page}" "${option}")
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
