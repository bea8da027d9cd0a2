# A fuzz target over the login gate client: the session's message handling is
# built into the target so that libFuzzer's coverage sees it. The networking
# core is left out; InlineWinTimer.cpp stands in for its timer (nothing here
# connects, and the handlers' results are posted inline anyway).
function(kzu_add_gate_fuzzer name)
  get_property(sources GLOBAL PROPERTY KZU_GATE_PROTOCOL_SOURCES)
  get_property(includes GLOBAL PROPERTY KZU_GATE_INCLUDE_DIRS)
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/fuzz/gate_common/InlineWinTimer.cpp ${sources}
    ${CMAKE_SOURCE_DIR}/support/Log.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE kzu_platform fmt::fmt ZLIB::ZLIB)
endfunction()
