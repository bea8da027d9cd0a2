// The LF engine's login library as the adapter calls it. The library is a
// shared object named by the setting lf_library; it answers through six
// entry points of ours whose addresses it receives, enciphered, in glConnect.
#pragma once

#include <cstdint>

extern "C" {

// Entry points the library calls (in table order).
typedef void (*LfOnConnect)(int connected);
typedef void (*LfOnStatus)(int L2Password, int RandCodeReg, int RandCodeGetPwd, int RangCodeChgPwd);
typedef void (*LfOnRegister)(int success, int code, const char* text);
typedef void (*LfOnGetPassword)(int success, int code, const char* text, const char* error);
typedef void (*LfOnChangePassword)(int success, int code, const char* text);
typedef void (*LfOnRandomCode)(int value, const char* text);

// Library functions, looked up by these names.
typedef int (*GlConnect)(const char* host, int port, const unsigned char* table, int tableSize, uint32_t tableCrc);
typedef void (*GlFreeSocket)();
typedef int (*GlGetConnected)();
typedef void (*GlSendRecord)(const unsigned char* record, int size);
typedef void (*GlSendGetRandomCode)();
}

namespace GameInterface::lf {

// The entry point table: six native-width function addresses in the order
// above, the rest of the 64 bytes zero.
inline constexpr int kEntryTableSize = 64;
inline constexpr int kRegisterRecordSize = 224;
inline constexpr int kGetPasswordRecordSize = 214;
inline constexpr int kChangePasswordRecordSize = 160;

}  // namespace GameInterface::lf
