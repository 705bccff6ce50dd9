# cmake -DSOURCE_DIR=... -DOUTPUT=.../se_build_info.h -P build_info.cmake
# Writes the commit the build is made from (empty outside a git checkout),
# with "-dirty" when tracked files differ from it. Two clones of one commit
# give the same text. The file is rewritten only when its text changes, so
# an unchanged tree rebuilds nothing.
cmake_policy(VERSION 3.25)
set(commit "")
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0 AND NOT head STREQUAL "")
  set(commit "${head}")
  execute_process(COMMAND git -C ${SOURCE_DIR} diff --quiet HEAD -- RESULT_VARIABLE dirty ERROR_QUIET)
  if(NOT dirty EQUAL 0)
    string(APPEND commit "-dirty")
  endif()
endif()
set(text "// Generated at build time by cmake/build_info.cmake.\n#pragma once\n#define SE_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
