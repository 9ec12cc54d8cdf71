# Writes the header that stamps the time of the source revision the service
# is built from into the program ("Git time: " in its start-up log):
#
#   cmake -DSOURCE_DIR=<repository> -DOUTPUT=<header> -P SourceRevisionTime.cmake
#
# The time is the commit time of the checked-out revision, in the committer's
# own time zone ("2023-12-20 14:33:07 +0800"); "unknown" when the sources are
# not a git checkout or git is missing. The header is rewritten only when the
# text changes, so an unchanged revision rebuilds nothing.
set(revision_time "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(
    COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" log -1 "--format=%cd" "--date=format:%Y-%m-%d %H:%M:%S %z"
    OUTPUT_VARIABLE git_output
    ERROR_QUIET
    RESULT_VARIABLE git_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_result EQUAL 0 AND git_output MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:]+ [-+][0-9]+$")
    set(revision_time "${git_output}")
  endif()
endif()

set(content "// Generated at build time by cmake/SourceRevisionTime.cmake; do not edit.\n#pragma once\n#define TOLVANEST_SOURCE_REVISION_TIME \"${revision_time}\"\n")
set(old_content "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
endif()
if(NOT old_content STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
