# A fuzz target over the login gate client: the session's message handling is
# built into the target so that libFuzzer's coverage sees it. The networking
# core is left out; InlineWinTimer.cpp stands in for its timer (nothing here
# connects, and the handlers' results are posted inline anyway).
function(kzu_add_gate_fuzzer name)
  set(VAD ${CMAKE_SOURCE_DIR}/lib/launcher_process/vad)
  add_executable(${name} ${ARGN}
    ${CMAKE_SOURCE_DIR}/fuzz/gate_common/InlineWinTimer.cpp
    ${VAD}/common/LogLine.cpp
    ${VAD}/common/GPUDefine.cpp
    ${VAD}/login/utils/PacketCodec.cpp
    ${VAD}/login/utils/Envelope.cpp
    ${VAD}/login/utils/PacketFraming.cpp
    ${VAD}/login/utils/RecvDataQueue.cpp
    ${VAD}/login/utils/MySocket.cpp
    ${VAD}/login/socket/DataMessageTexts.cpp
    ${VAD}/login/socket/GateRecords.cpp
    ${VAD}/login/socket/DataMessage.cpp)
  target_include_directories(${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/fuzz/gate_common
    ${VAD}/common ${VAD}/login/utils ${VAD}/login/socket
    ${CMAKE_SOURCE_DIR}/game/adapters
    ${CMAKE_SOURCE_DIR}/net)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE kzu_platform fmt::fmt ZLIB::ZLIB)
endfunction()
