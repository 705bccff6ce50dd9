# semhost's man page: packaging/semhost.1.in with each command's options as
# "semhost help COMMAND" prints them, so the page never lists an option the
# program lacks or misses one it has.
#   cmake -DSEMHOST=<program> -DTEMPLATE=<semhost.1.in> -DOUTPUT=<semhost.1> -DPROJECT_VERSION=...
#         -DSE_MODULES_DIR=... -DSE_PACKAGE_NAME=... -P make_manpage.cmake
# The date is SOURCE_DATE_EPOCH's, when set, so a build of one commit makes the same page.
cmake_policy(VERSION 3.25)
string(TIMESTAMP SE_MAN_DATE "%Y-%m-%d" UTC)
foreach(command info run play panel check)
  execute_process(COMMAND ${SEMHOST} help ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    set(help "This build of semhost has no ${command} command.")
  endif()
  string(STRIP "${help}" help)
  # As roff shows it, without filling: backslashes and minus signs literal,
  # no line taken for a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  set(SE_HELP_${command} "${help}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
