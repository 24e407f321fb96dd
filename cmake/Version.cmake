# Writes the header that holds the version --version prints after the
# program's name: the project version and, in a git checkout of the source,
# the commit it was built from, marked "modified" where a file that commit
# tracks differs from it, so that two builds that say the same line are the
# same source.
# Run at every build; the header is rewritten only when the line changes, so
# a new commit recompiles the one file that prints it and nothing else.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... [-DGIT=...] -P Version.cmake

set(line "${VERSION}")
if(GIT)
  execute_process(
    COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel --short HEAD
    OUTPUT_VARIABLE answer
    RESULT_VARIABLE status
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" answer "${answer}")
  list(LENGTH answer fields)
  if(status EQUAL 0 AND fields EQUAL 2)
    list(GET answer 0 top)
    list(GET answer 1 commit)
    # Source unpacked inside some other repository is not that repository's commit.
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      # Untracked files are left out: outputs written into the tree (a
      # sweep's JSON) are not the source, and a new source file is built
      # only once a tracked file names it. No optional locks: a build must
      # not write the checkout's index.
      execute_process(
        COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes
        RESULT_VARIABLE status
        ERROR_QUIET)
      if(status EQUAL 0 AND NOT changes STREQUAL "")
        string(APPEND line " (commit ${commit}, modified)")
      else()
        string(APPEND line " (commit ${commit})")
      endif()
    endif()
  endif()
endif()

set(content "// Made by cmake/Version.cmake at build time.\n#pragma once\n\n#define PELKIN_VERSION \"${line}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
