# Runs a command and passes when it exits with the expected status.
#   cmake -DEXPECT=<status> -DCOMMAND=<program;args...> -P expect_exit.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status STREQUAL EXPECT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT}: ${err}")
endif()
