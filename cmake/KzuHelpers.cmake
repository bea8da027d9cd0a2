# kzu_add_test(NAME name LABEL unit|integration|ui [ONE_PROCESS] SOURCES ... LIBS ...)
# One GoogleTest binary, every test case registered with CTest under the label.
# ONE_PROCESS registers the whole binary as one CTest test instead: its cases
# run in one process and may share what a gtest Environment sets up once
# (TIMEOUT then covers them all).
function(kzu_add_test)
  cmake_parse_arguments(T "ONE_PROCESS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kzu_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE ${KZU_TEST_DEFINITIONS})
  if(TARGET kzu_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM kzu_test_pch)
  endif()
  if(skip)
    return()
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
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
