# The pictures the README shows are there, and the plot is what semhost draws
# now: a change to `run --plot` (or to Corvane) that leaves the README's
# picture behind fails here; `bash scripts/docs-pictures.sh` makes both anew.
#   cmake -DSEMHOST_DIR=<build folder> -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> -P docs_pictures.cmake
cmake_policy(VERSION 3.25)

file(READ ${SOURCE_DIR}/README.md readme)
set(failures "")
foreach(picture docs/images/panel.png docs/images/corvane-run.svg)
  string(FIND "${readme}" "](${picture})" shown)
  if(shown EQUAL -1)
    string(APPEND failures "\nREADME.md does not show ${picture}")
  endif()
  if(NOT EXISTS ${SOURCE_DIR}/${picture})
    string(APPEND failures "\n${picture} is missing")
  endif()
endforeach()
file(READ ${SOURCE_DIR}/docs/images/panel.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
  string(APPEND failures "\ndocs/images/panel.png is no PNG")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SEMHOST_DIR}/Corvane.sem DESTINATION ${WORK})
execute_process(COMMAND ${SEMHOST_DIR}/semhost run Corvane.sem --plot corvane-run.svg WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND failures "\nsemhost run Corvane.sem --plot: exit ${rc}: ${err}")
else()
  file(SHA256 ${WORK}/corvane-run.svg drawn)
  file(SHA256 ${SOURCE_DIR}/docs/images/corvane-run.svg committed)
  if(NOT drawn STREQUAL committed)
    string(APPEND failures "\ndocs/images/corvane-run.svg is not what `semhost run Corvane.sem --plot` draws now "
                           "(${WORK}/corvane-run.svg); bash scripts/docs-pictures.sh makes it anew")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "the README's pictures:${failures}")
endif()
