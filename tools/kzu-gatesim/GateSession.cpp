/*
 * Plays the gate's side of one client connection. Feed buffers incoming bytes, splits them into
 * complete packets, and returns in one string the answers that OnPacket produced for them. Each
 * packet is a sequence digit, an encoded header and an encoded body that may sit inside an
 * envelope, and only a handshake is served before a valid handshake. Account requests use
 * GateAccounts and, through AfterAccountAnswer, may switch the envelope on and start the scripted
 * login, whose steps LoginStep answers.
 */
#include "tools/kzu-gatesim/GateSession.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/kzu-gatesim/EnvelopeUnwrap.h"
#include "platform/Platform.h"

namespace kzu::gatesim {
namespace {

// This value is sent in the server-selection answer and required back in the role query, so both
// must use this one constant.
constexpr int kCertification = 4242;

// Empty parts are kept: "a\t\tb" gives three parts and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A Pascal short string inside a record.
std::string shortString(const std::string& record, size_t offset, size_t capacity) {
  // The length byte is clamped to the capacity and to the bytes left; with a 10-byte record,
  // offset 8 and a length byte of 5, one character is returned.
  if (offset >= record.size()) return {};
  size_t len = std::min<size_t>(static_cast<unsigned char>(record[offset]), capacity);
  return record.substr(offset + 1, std::min(len, record.size() - offset - 1));
}

// Accepts only three or more lowercase letters, digits or underscores, so "Admin" and "ab" both
// fail.
bool plainAccountName(const std::string& name) {
  if (name.size() < 3) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

GateSession::GateSession(GateAccounts& accounts, GateOptions options, Log log)
    : accounts_(accounts), options_(options), log_(std::move(log)) {}

std::string GateSession::Feed(std::string_view bytes) {
  // When the buffer refuses the bytes, the session is marked to close, but packets that are
  // already complete are still handled below.
  if (!pending_.Append(bytes)) {
    log_("error: more than 64 KiB without a packet end, hanging up");
    close_ = true;
  }
  std::string packet;
  while (pending_.Pop(packet)) OnPacket(packet);
  // Hands over the collected answers and leaves out_ empty for the next call.
  return std::exchange(out_, {});
}

void GateSession::Answer(GateIdent ident, int32_t recog, const std::string& body, uint16_t param) {
  auto text = MakeMessage(static_cast<uint32_t>(recog), 0, wire(ident), param, 0, 0, body.c_str());
  // Each answer is framed between '#' and '!'.
  out_ += "#" + *text + "!";
  log_(fmt::format("send ident={} recog={} body={}", wire(ident), recog, body.size()));
}

void GateSession::OnPacket(const std::string& packet) {
  // Needs a digit from 1 to 9 plus a full header; anything shorter is logged and dropped without
  // closing.
  if (packet.size() < 1 + kEncodedHeaderSize || packet[0] < '1' || packet[0] > '9') {
    log_(fmt::format("error: malformed packet of {} characters", packet.size()));
    return;
  }
  int digit = packet[0] - '0';
  auto header = DecodeHeader(std::string_view(packet).substr(1));
  if (!header) {
    log_("error: header does not decode");
    return;
  }
  std::string chars = packet.substr(1 + kEncodedHeaderSize);
  bool enveloped = false;
  if (!chars.empty()) {
    std::string bytes = DecodeString(chars);
    // The envelope wraps the still-encoded characters, so its body replaces chars and is decoded
    // below exactly like a bare one.
    if (LooksEnveloped(bytes)) {
      Unwrapped u = UnwrapEnvelope(bytes);
      if (u.error != UnwrapError::None) {
        log_(fmt::format("error: ident={} envelope {}", header->Ident, UnwrapErrorText(u.error)));
        return;
      }
      chars = u.body;
      enveloped = true;
    } else if (envelopeAsked_) {
      log_(fmt::format("error: ident={} sent without the envelope after 10660", header->Ident));
    }
  }
  log_(fmt::format("recv ident={} seq={} envelope={} body={}", header->Ident, digit, enveloped ? "yes" : "no",
                   chars.size()));
  const DefaultMessage& m = *header;
  if (m.Ident == wire(GateIdent::Handshake)) {
    // A wrong number, param or body ends the session.
    if (m.Recog != kHandshakeNumber || m.Param != 1 || DecodeString(chars) != "EDCB") {
      log_("error: bad handshake");
      close_ = true;
      return;
    }
    handshake_ = true;
    Answer(GateIdent::Ignored5011, 0);
    // With envelopeAfter 0 the envelope is asked for right after the handshake; envelopeAsked_
    // keeps a repeated handshake from asking again.
    if (options_.envelopeAfter == 0 && !envelopeAsked_) {
      envelopeAsked_ = true;
      Answer(GateIdent::EnvelopeOn, 0);
    }
    return;
  }
  if (!handshake_) {
    log_(fmt::format("error: ident={} before the handshake, ignored", m.Ident));
    return;
  }
  switch (static_cast<GateIdent>(m.Ident)) {
    // Register gets the raw characters because it decodes its two records separately.
    case GateIdent::RegisterAccount: Register(chars); break;
    case GateIdent::ChangePassword: ChangePassword(DecodeString(chars)); break;
    case GateIdent::GetPassword: GetPassword(DecodeString(chars)); break;
    case GateIdent::KeepAliveAnswer: log_("answer to 1662 received"); break;
    default: LoginStep(static_cast<GateIdent>(m.Ident), DecodeString(chars)); break;
  }
}

void GateSession::AfterAccountAnswer(bool success, const std::string& account) {
  // Every account answer counts, failures too; with envelopeAfter 2 the envelope is asked for
  // after the second answer, and only once.
  ++answered_;
  if (options_.envelopeAfter > 0 && answered_ >= options_.envelopeAfter && !envelopeAsked_) {
    envelopeAsked_ = true;
    Answer(GateIdent::EnvelopeOn, 0);
  }
  // The scripted login starts at most once per session, on the first successful account answer.
  if (success && options_.playLogin && !loginStarted_) {
    loginStarted_ = true;
    loginAccount_ = account;
    Answer(GateIdent::KeepAlive, 0);
    Answer(GateIdent::LoginSuccess, 0, kzu::platform::utf8ToGbk("kzu测试区"));
  }
}

void GateSession::Register(const std::string& chars) {
  // Two records, each encoded on its own: 174 bytes (232 characters), then 101.
  std::string user = DecodeString(chars.substr(0, 232));
  std::string extra = DecodeString(chars.size() > 232 ? chars.substr(232) : std::string());
  if (user.size() != 174 || extra.size() != 101) {
    log_(fmt::format("error: register records of {} and {} bytes", user.size(), extra.size()));
    Answer(GateIdent::RegisterFail, -1);
    AfterAccountAnswer(false, {});
    return;
  }
  // Each field starts one byte after the previous field's capacity ends: the name's length byte at
  // 0 plus 30 places the password at 31. Bytes 69 to 98 of the user record are not read.
  std::string name = shortString(user, 0, 30);
  Account a;
  a.password = shortString(user, 31, 16);
  a.userName = shortString(user, 48, 20);
  a.question1 = shortString(user, 99, 20);
  a.answer1 = shortString(user, 120, 12);
  a.email = shortString(user, 133, 40);
  a.question2 = shortString(extra, 0, 20);
  a.answer2 = shortString(extra, 21, 12);
  a.birthday = shortString(extra, 34, 10);
  // The first failing check decides the code, so a name that is already taken gives 0 only after
  // all the other checks have passed.
  int code = 1;
  if (!plainAccountName(name)) code = -1;
  else if (name == "admin" || name == "gm") code = -2;
  else if (name == a.password) code = -3;
  else if (!a.question1.empty() && a.question1 == a.question2) code = -4;
  else if (a.password.size() < 4) code = -5;
  else if (!accounts_.Add(name, a)) code = 0;
  log_(fmt::format("register {} -> {}", name, code));
  if (code == 1) Answer(GateIdent::RegisterSuccess, 0);
  else Answer(GateIdent::RegisterFail, code);
  AfterAccountAnswer(code == 1, name);
}

void GateSession::ChangePassword(const std::string& body) {
  auto f = split(body, '\t');
  int code = 1;
  std::optional<Account> a;
  // A wrong field count, an unknown account and a wrong old password all give -1, so the answer
  // does not tell them apart.
  if (f.size() != 3 || !(a = accounts_.Find(f[0])) || a->password != f[1]) code = -1;
  else if (a->locked) code = -2;
  else if (f[2].size() < 4) code = -9;
  // Only a success changes the stored account, and with it the file.
  if (code == 1) {
    a->password = f[2];
    accounts_.Update(f[0], *a);
    Answer(GateIdent::ChangePasswordSuccess, 0);
  } else {
    Answer(GateIdent::ChangePasswordFail, code);
  }
  log_(fmt::format("change password {} -> {}", f.empty() ? "" : f[0], code));
  AfterAccountAnswer(code == 1, f.empty() ? "" : f[0]);
}

void GateSession::GetPassword(const std::string& body) {
  auto f = split(body, '\t');
  // Two accounts play gates seen in the wild: one answers a retrieval in its
  // own words (1286), one hangs up without an answer.
  if (!f.empty() && f[0] == kOwnWordsAccount) {
    log_("get password " + f[0] + " -> own words");
    // This answer and the hang-up below skip AfterAccountAnswer, so they neither count toward the
    // envelope nor start the login.
    Answer(GateIdent::GetPasswordText, 0, platform::utf8ToGbk(kOwnWordsText));
    return;
  }
  if (!f.empty() && f[0] == kHangUpAccount) {
    log_("get password " + f[0] + " -> hang up");
    close_ = true;
    return;
  }
  std::optional<Account> a;
  int code = 1;
  // The fields are account, question 1, answer 1, question 2, answer 2 and birthday; after the
  // lookup the checks run locked first, then answers, then birthday.
  if (f.size() != 6 || !(a = accounts_.Find(f[0]))) code = 0;
  else if (a->locked) code = -2;
  else if (a->question1 != f[1] || a->answer1 != f[2] || a->question2 != f[3] || a->answer2 != f[4]) code = -1;
  else if (a->birthday != f[5]) code = -3;
  log_(fmt::format("get password {} -> {}", f.empty() ? "" : f[0], code));
  // On success the stored password is the answer body.
  if (code == 1) Answer(GateIdent::GetPasswordSuccess, 0, a->password);
  else Answer(GateIdent::GetPasswordFail, code);
  AfterAccountAnswer(code == 1, f.empty() ? "" : f[0]);
}

void GateSession::LoginStep(GateIdent ident, const std::string& body) {
  auto f = split(body, '/');
  switch (ident) {
    case GateIdent::SelectServer:  // server chosen: name the role gate, then ask for the role query
      // A different server name is logged but still answered.
      if (body != kzu::platform::utf8ToGbk("小虎")) log_("error: server name is not the GBK text 小虎");
      Answer(GateIdent::SelectServerSuccess, 0, fmt::format("127.0.0.1/7100/{}", kCertification));
      Answer(GateIdent::AskQueryRoles, 0);
      break;
    case GateIdent::QueryRoles: {  // account/certification
      // The body is account/certification; a missing account and a wrong certification both give
      // login failure -4.
      auto a = f.size() == 2 ? accounts_.Find(f[0]) : std::nullopt;
      if (!a || f[1] != std::to_string(kCertification)) {
        Answer(GateIdent::LoginFail, -4);
        break;
      }
      std::string list;
      // The first role gets a '*' prefix and the others a '/', e.g. roles a and b give "*a/b" with
      // recog 2; no roles give an empty list with recog 0.
      for (size_t i = 0; i < a->roles.size(); ++i) list += (i ? "/" : "*") + a->roles[i];
      Answer(GateIdent::RoleList, static_cast<int32_t>(a->roles.size()), list);
      break;
    }
    case GateIdent::CreateRole: {  // account/name/job/hair/sex
      auto a = f.size() == 5 ? accounts_.Find(f[0]) : std::nullopt;
      if (!a || f[1].empty()) {
        Answer(GateIdent::CreateRoleFail, 0);
        break;
      }
      // The new role goes to the front and is saved, while the answer lists only that role.
      a->roles.insert(a->roles.begin(), f[1]);
      accounts_.Update(f[0], *a);
      Answer(GateIdent::RoleList, 1, "*" + f[1]);
      break;
    }
    case GateIdent::SelectRole: {  // **/account/name
      // The account is the second field and the role the third, and the role must already belong
      // to that account.
      auto a = f.size() == 3 ? accounts_.Find(f[1]) : std::nullopt;
      if (!a || std::find(a->roles.begin(), a->roles.end(), f[2]) == a->roles.end()) {
        Answer(GateIdent::LoginFail, -1);
        break;
      }
      log_(fmt::format("role selected by {}", f[1]));
      Answer(GateIdent::SelectRoleSuccess, 0, "127.0.0.1/7200");
      break;
    }
    default: log_(fmt::format("unknown ident={}", wire(ident))); break;
  }
}

}  // namespace kzu::gatesim
