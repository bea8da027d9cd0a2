set(KZU_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)

# kzu_add_test(NAME name LABEL unit|integration|ui [ONE_PROCESS] SOURCES ... LIBS ...)
# One GoogleTest binary, every test case registered with CTest under the label.
# ONE_PROCESS registers the whole binary as one CTest test instead: its cases
# run in one process and may share what a gtest Environment sets up once
# (TIMEOUT then covers them all). SHARDS n splits such a program into n CTest
# tests that run side by side, each a process of its own with a gtest shard
# (GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX) of the cases and its own shared set-up.
# They are started first (COST): they are the longest.
#
# A test program is a unity build: its files are compiled together, a few at
# a time, so GoogleTest's headers are read once per batch. Names at file
# scope (also in anonymous namespaces and `static`) must therefore differ
# between the test files of one program, and no file may leave a macro or a
# `using namespace` behind for the next one. The shared helpers listed in
# tests/CMakeLists.txt (KZU_TEST_HELPER_SOURCES) may be named in SOURCES as
# before; each is compiled once, into kzu_testhelper_<name>, and linked instead.
function(kzu_add_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(own_sources)
  set(helpers)
  foreach(source IN LISTS T_SOURCES)
    if(source MATCHES "^\\$<")
      list(APPEND own_sources ${source})
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if("${path}" IN_LIST KZU_TEST_HELPER_SOURCES)
      get_filename_component(stem "${path}" NAME_WE)
      list(APPEND helpers kzu_testhelper_${stem})
    else()
      list(APPEND own_sources ${source})
    endif()
    # The program's own files are written for a unity build; the box's files
    # that a test compiles in are not.
    cmake_path(IS_PREFIX KZU_TESTS_DIR "${path}" NORMALIZE in_tests)
    if(NOT in_tests)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set(T_SOURCES ${own_sources})
  # The sanitizer builds run only the unit and integration labels; they need
  # not compile the programs that drive the real window (the target stays
  # defined, out of the default build, so folders may still configure it).
  set(skip FALSE)
  if((T_LABEL STREQUAL "ui" OR T_LABEL STREQUAL "wayland") AND NOT KZU_BUILD_UI_TESTS)
    set(skip TRUE)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
  endif()
  # The helpers first: what they need comes from the libraries after them.
  target_link_libraries(${T_NAME} PRIVATE ${helpers} ${T_LIBS} kzu_testsupport GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE ${KZU_TEST_DEFINITIONS})
  # The debug build keeps -O0 (the sanitizers read it best).
  if(KZU_TEST_OPTIMIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${T_NAME} PRIVATE ${KZU_TEST_OPTIMIZE})
  endif()
  list(LENGTH T_SOURCES source_count)
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  if(KZU_UNITY_TESTS AND source_count GREATER 1)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GCC takes a file that the batch includes for a header shared by several
    # programs, and so warns of fixtures in an anonymous namespace; each file
    # is still compiled into this one program only.
    target_compile_options(${T_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(TARGET kzu_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM kzu_test_pch)
  endif()
  if(skip)
    return()
  endif()
  # What the sanitizer builds compile: the programs of the labels they run
  # (and, through each program's dependencies, the tools it starts).
  if(T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "integration")
    set_property(GLOBAL APPEND PROPERTY KZU_UNIT_INTEGRATION_PROGRAMS ${T_NAME})
  endif()
  if(T_ONE_PROCESS)
    if(NOT T_SHARDS OR T_SHARDS LESS 2)
      add_test(NAME ${T_NAME} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST 1000)
      return()
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${T_NAME}_${shard} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME}_${shard} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST 1000
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  # Tests that drive the real window take the longest: on a fresh build (no
  # timings kept yet) CTest starts them early, so that none of them is last.
  set(cost 0)
  if(T_LABEL STREQUAL "ui")
    set(cost 100)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost})
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(kzu_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
