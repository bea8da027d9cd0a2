#include "account/WebLoginRecord.h"

#include "account/MachineCode.h"

namespace kzu::account {

BoxSettings storeWebLogin(const std::filesystem::path& configPath, const std::string& token,
                          const std::string& verifiedName, const std::string& accountId, bool* written) {
  BoxSettings settings;
  // A damaged file keeps what could be read; the write below repairs it.
  settings.read(configPath);
  settings.token = token;
  settings.verifiedName = verifiedName;
  settings.accountId = accountId;
  if (settings.machineCode.empty()) settings.machineCode = getMachineCode();
  const bool ok = settings.write(configPath);
  if (written) *written = ok;
  return settings;
}

RealNameRequest parseRealNameRequest(std::string_view text) {
  RealNameRequest request;
  std::string* parts[] = {&request.name, &request.idCardNo};
  size_t part = 0;
  size_t at = 0;
  while (part < 2) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', at), text.size());
    parts[part++]->assign(text.substr(at, end - at));
    at = end;
  }
  return request;
}

std::string maskedName(std::string_view name) {
  if (name.empty()) return {};
  // The length of the first UTF-8 character from its lead byte; a broken
  // sequence counts as one byte so the result never reads past the text.
  const auto lead = static_cast<unsigned char>(name[0]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > name.size()) length = 1;
  return std::string(name.substr(0, length)) + "**";
}

}  // namespace kzu::account
