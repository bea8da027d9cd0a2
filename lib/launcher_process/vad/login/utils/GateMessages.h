// The login gate's message numbers (the `Ident` of a message header) and the
// limits of its packets, in one place for the session, the gate simulator,
// the fuzz targets and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class GateIdent : uint16_t {
  // Sent by the box.
  QueryRoles = 3000,
  CreateRole = 3001,
  SelectRole = 3003,
  SelectServer = 3004,
  GetPassword = 3007,
  RegisterAccount = 3010,
  ChangePassword = 3011,
  Handshake = 3015,
  KeepAliveAnswer = 10659,  // answers KeepAlive (1662)

  // Sent by the gate.
  LoginFail = 1000,
  RegisterSuccess = 1001,
  RegisterFail = 1002,
  ChangePasswordSuccess = 1003,
  ChangePasswordFail = 1004,
  GetPasswordSuccess = 1005,
  GetPasswordFail = 1006,
  RoleList = 1007,
  AskQueryRoles = 1008,
  CreateRoleFail = 1009,
  DeleteRoleSuccess = 1010,
  DeleteRoleFail = 1011,
  SelectRoleSuccess = 1012,
  Note1013 = 1013,
  Note1014 = 1014,
  LoginSuccess = 1015,
  SelectServerSuccess = 1016,
  RoleDetail = 1020,
  RestoreRoleSuccess = 1021,
  Note1022 = 1022,
  GetPasswordText = 1286,  // a failed retrieval with the gate's own words
  KeepAlive = 1662,
  Ignored5011 = 5011,
  Ignored5012 = 5012,
  EnvelopeOn = 10660,  // from now on every body we send is enveloped
};

// The number as it stands in a header.
constexpr uint16_t wire(GateIdent ident) { return static_cast<uint16_t>(ident); }

// Every message the session handles when the gate sends it.
inline constexpr std::array<GateIdent, 25> kGateSentIdents{GateIdent::LoginFail,
                                                           GateIdent::RegisterSuccess,
                                                           GateIdent::RegisterFail,
                                                           GateIdent::ChangePasswordSuccess,
                                                           GateIdent::ChangePasswordFail,
                                                           GateIdent::GetPasswordSuccess,
                                                           GateIdent::GetPasswordFail,
                                                           GateIdent::RoleList,
                                                           GateIdent::AskQueryRoles,
                                                           GateIdent::CreateRoleFail,
                                                           GateIdent::DeleteRoleSuccess,
                                                           GateIdent::DeleteRoleFail,
                                                           GateIdent::SelectRoleSuccess,
                                                           GateIdent::Note1013,
                                                           GateIdent::Note1014,
                                                           GateIdent::LoginSuccess,
                                                           GateIdent::SelectServerSuccess,
                                                           GateIdent::RoleDetail,
                                                           GateIdent::RestoreRoleSuccess,
                                                           GateIdent::Note1022,
                                                           GateIdent::GetPasswordText,
                                                           GateIdent::KeepAlive,
                                                           GateIdent::Ignored5011,
                                                           GateIdent::Ignored5012,
                                                           GateIdent::EnvelopeOn};

// The handshake's number, sent as its Recog and, encoded, as its body.
inline constexpr uint32_t kHandshakeNumber = 0x01020304;

// Each encoded registration record must stay below this many characters.
inline constexpr size_t kMaxEncodedRecordChars = 1280;
