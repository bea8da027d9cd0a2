#include "ui/pages/BoxMainScripts.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>

#include "ui/JsString.h"

namespace kzu::ui::boxmain {

std::optional<Resolution> resolution_at(long index) {
  if (index < 0 || index >= static_cast<long>(kResolutions.size())) return std::nullopt;
  return kResolutions[static_cast<std::size_t>(index)];
}

std::optional<long> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string button_script() {
  std::string script = "(function () {\n  console.warn('11111111');\n  var buttons = [\n";
  for (const auto& [selector, command] : kButtonCommands) {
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

std::string hint_script(std::string_view text, std::string_view background) {
  return "window.setGameInfoHint('" + js_escape(text) + "','" + js_escape(background) + "');";
}

std::string game_name_script(std::string_view name) { return "window.setGameInfoName('" + js_escape(name) + "');"; }

std::string game_frames_script(std::string_view index, std::string_view index1) {
  return " window.changeGameFrameSrc('" + js_escape(index) + "','" + js_escape(index1) + "') ;";
}

std::string server_list_script(std::string_view pageName) {
  return "window.setServerListContent('" + js_escape("server_list/" + std::string(pageName) + ".html") + "')";
}

std::string auth_script(std::string_view loginText) { return "window.setAuthText('" + js_escape(loginText) + "');"; }

std::string version_script(std::string_view version) {
  return "window.setVersionText('版本号:v " + js_escape(version) + "')";
}

std::string resolution_script(long index) { return "window.setResolutionIndex(" + std::to_string(index) + ");"; }

std::string window_mode_script(long mode) { return "window.setWindowMode_box(" + std::to_string(mode) + ");"; }

std::string login_text(bool loggedIn, bool verified) {
  return std::string(loggedIn ? "已登录" : "未登录") + (verified ? "/已实名" : "/未实名");
}

std::string game_page_name(std::string_view gameJson) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(gameJson.data(), gameJson.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < size; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0x0F];
  }
  return name;
}

std::string last_component(std::string_view text) {
  std::size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

bool is_web_address(std::string_view address) {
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
