# `semhost check --junit` as a CI job runs it: the exit status says failure,
# and the file it writes is well-formed XML (xmllint) holding the failure.
#   cmake -DXMLLINT=<xmllint> -DREPORT=<file> -DCOMMAND=<semhost;check;args...> -P check_junit.cmake
file(REMOVE "${REPORT}")
execute_process(COMMAND ${COMMAND} --junit "${REPORT}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "exit status ${status}, expected 1: ${out}${err}")
endif()
execute_process(COMMAND ${XMLLINT} --noout "${REPORT}" RESULT_VARIABLE lint ERROR_VARIABLE lint_err)
if(NOT lint STREQUAL "0")
  message(FATAL_ERROR "${REPORT} is not well-formed XML: ${lint_err}")
endif()
file(READ "${REPORT}" xml)
foreach(pattern "<testsuites name=\"semhost check\" tests=\"4\" failures=\"1\" errors=\"0\" skipped=\"0\">"
                "<property name=\"seed\" value=\"7\"/>" "name=\"process.grid\">\n      <failure type=\"failed\"")
  string(FIND "${xml}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${REPORT} does not hold '${pattern}':\n${xml}")
  endif()
endforeach()
