# Runs a command and passes when it exits with the expected status and, when
# given, its output (stdout and stderr) matches MATCH and does not match NOMATCH.
#   cmake -DEXPECT=<status> [-DMATCH=<regex>] [-DNOMATCH=<regex>] -DCOMMAND=<program;args...> -P expect_exit.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL EXPECT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT}: ${err}")
endif()
if(DEFINED MATCH AND NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "output does not match '${MATCH}':\n${out}${err}")
endif()
if(DEFINED NOMATCH AND "${out}${err}" MATCHES "${NOMATCH}")
  message(FATAL_ERROR "output matches '${NOMATCH}':\n${out}${err}")
endif()
