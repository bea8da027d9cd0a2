# The format check: every C++ file of the tree as clang-format 14 would write
# it (.clang-format). Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P CheckFormat.cmake
# Skips (says "format check skipped") when clang-format 14 is not installed.
cmake_policy(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckFormat.cmake: set SOURCE_DIR")
endif()

find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT CLANG_FORMAT)
  message("format check skipped: clang-format is not installed (scripts/install-deps installs it)")
  return()
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version_text OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT version_text MATCHES "version 14\\.")
  message("format check skipped: the tree is formatted with clang-format 14, found: ${version_text}")
  return()
endif()

# The tracked files when git can tell (it may refuse a tree another user owns),
# else every .h and .cpp outside build and hidden folders.
execute_process(COMMAND git ls-files -- "*.h" "*.cpp"
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE git_result OUTPUT_VARIABLE git_files ERROR_QUIET)
if(git_result EQUAL 0 AND NOT git_files STREQUAL "")
  string(REPLACE "\n" ";" files "${git_files}")
  list(FILTER files EXCLUDE REGEX "^$")
else()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|\\.[^/]*)/")
endif()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "format check: no C++ files under ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result ERROR_VARIABLE diagnostics OUTPUT_QUIET)
if(NOT result EQUAL 0)
  # One line per file that differs, not one per change.
  string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted" lines "${diagnostics}")
  set(bad)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted$" "" name "${line}")
    list(APPEND bad ${name})
  endforeach()
  list(REMOVE_DUPLICATES bad)
  if(NOT bad)
    message(FATAL_ERROR "format check: clang-format failed:\n${diagnostics}")
  endif()
  list(JOIN bad "\n  " shown)
  message(FATAL_ERROR "format check: these files are not formatted (run scripts/format-tree):\n  ${shown}")
endif()
message("format check: ${count} files formatted")
