/*
 * Builds the JavaScript snippets the main page runs in its document and the small checks those
 * snippets depend on. Outside text goes through jsEscape or js_quote before it is placed in a
 * script. An index from the page is parsed with parseDecimal, then looked up with resolutionAt. A
 * game's page name is derived from its JSON record.
 */
#include "ui/pages/BoxMainScripts.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>

#include "ui/JsString.h"

namespace kzu::ui::boxmain {

std::optional<Resolution> resolutionAt(long index) {
  // The bounds check comes before the cast, so a negative index or one past the last of the 16
  // rows gives nullopt.
  if (index < 0 || index >= static_cast<long>(kResolutions.size())) return std::nullopt;
  return kResolutions[static_cast<std::size_t>(index)];
}

std::optional<long> parseDecimal(std::string_view text) {
  // std::from_chars takes a leading '-' but not '+', so the '+' is dropped first: "+12" gives 12,
  // while "+" alone leaves empty text and gives nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Trailing characters ("12a") fail the ptr check, and a value too large for long fails the ec
  // check.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string buttonScript() {
  std::string script = "(function () {\n  console.warn('11111111');\n  var buttons = [\n";
  for (const auto& [selector, command] : kButtonCommands) {
    // Each pair becomes one quoted [selector, command] row of the script's array.
    script += "    [" + js_quote(selector) + ", " + js_quote(command) + "],\n";
  }
  script +=
      "  ];\n"
      "  buttons.forEach(function (pair) {\n"
      "    var element = document.querySelector(pair[0]);\n"
      "    if (element) {\n"
      "      element.addEventListener('click', function () { alert(pair[1]); });\n"
      "    } else {\n"
      "      console.warn('Button', pair[0], 'not found:', pair[0]);\n"
      "    }\n"
      "  });\n"
      "  console.warn('22222222222');\n"
      "})();";
  return script;
}

std::string hintScript(std::string_view text, std::string_view background) {
  return "window.setGameInfoHint('" + jsEscape(text) + "','" + jsEscape(background) + "');";
}

std::string gameNameScript(std::string_view name) { return "window.setGameInfoName('" + jsEscape(name) + "');"; }

std::string gameFramesScript(std::string_view index, std::string_view index1) {
  return " window.changeGameFrameSrc('" + jsEscape(index) + "','" + jsEscape(index1) + "') ;";
}

std::string serverListScript(std::string_view pageName) {
  return "window.setServerListContent('" + jsEscape("server_list/" + std::string(pageName) + ".html") + "')";
}

std::string authScript(std::string_view text) { return "window.setAuthText('" + jsEscape(text) + "');"; }

std::string versionScript(std::string_view version) {
  return "window.setVersionText('版本号:v " + jsEscape(version) + "')";
}

std::string resolutionScript(long index) { return "window.setResolutionIndex(" + std::to_string(index) + ");"; }

std::string windowModeScript(long mode) { return "window.setWindowMode_box(" + std::to_string(mode) + ");"; }

std::string loginText(bool loggedIn, bool verified) {
  return std::string(loggedIn ? "已登录" : "未登录") + (verified ? "/已实名" : "/未实名");
}

std::string gamePageName(std::string_view gameJson) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // MD5 writes 16 bytes into digest and sets size to 16.
  EVP_Digest(gameJson.data(), gameJson.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < size; ++i) {
    // Each byte gives two digits, high half first: 0xA7 gives "a7", so the name has 32 characters.
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0x0F];
  }
  return name;
}

std::string lastComponent(std::string_view text) {
  // Either slash counts: "a/b\\c" gives "c", and text ending in a slash gives an empty string.
  std::size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

bool isWebAddress(std::string_view address) {
  auto startsWith = [&](std::string_view prefix) {
    if (address.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace kzu::ui::boxmain
