// The scripts the main page runs in its document, with every outside value
// escaped as a JavaScript string literal, and the small fixed tables the page
// works from (resolutions, hint colours, the button commands).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kzu::ui::boxmain {

struct Resolution {
  int width;
  int height;
};
inline constexpr std::array<Resolution, 16> kResolutions{{{800, 600},
                                                          {900, 600},
                                                          {1024, 768},
                                                          {1152, 648},
                                                          {1152, 864},
                                                          {1280, 720},
                                                          {1280, 768},
                                                          {1280, 800},
                                                          {1280, 960},
                                                          {1280, 1024},
                                                          {1360, 768},
                                                          {1366, 768},
                                                          {1400, 900},
                                                          {1440, 900},
                                                          {1600, 900},
                                                          {1600, 1080}}};
// The row of an index; nothing outside 0..15.
std::optional<Resolution> resolutionAt(long index);

// A whole decimal number (optional sign), nothing else; nothing otherwise.
std::optional<long> parseDecimal(std::string_view text);

// Hint backgrounds; the blanks inside are part of the texts.
inline constexpr const char* kYellow = "linear-gradient(180deg,  #fff900, #ff3d00)";
inline constexpr const char* kBlue = "linear-gradient(180deg, #fff, #2196F3)";
inline constexpr const char* kGreen = "linear-gradient(180deg, #0099ff, #00f10d, #fff)";
inline constexpr const char* kRed = "linear-gradient(180deg,  #ff0000, #f1a790)";

inline constexpr const char* kHintChooseZone = "请选择分区开始游戏";
inline constexpr const char* kHintConnecting = "正在连接游戏服务器";
inline constexpr const char* kHintConnected = "服务器连接成功";
inline constexpr const char* kHintFailed = "服务器连接失败";
inline constexpr const char* kHintNoAnswer = "服务器没有响应，请稍后重试";
// Followed by the zone's title.
inline constexpr const char* kHintZoneChosen = "已选择分区：";
inline constexpr const char* kHintBadGame = "游戏信息有误（名称或下载地址不可用），无法选择";
inline constexpr const char* kNoGameName = "请选择";
// The Windows client start: the prefix being prepared, a start that cannot go on.
inline constexpr const char* kHintPreparingWine = "正在准备 Wine 运行环境…";
inline constexpr const char* kHintCannotStart = "无法启动游戏，请看提示窗口";
inline constexpr const char* kHintClientEnded = "游戏客户端没能运行，请看提示窗口";
// Shown while no setup has ever arrived and the last fetch failed.
inline constexpr const char* kHintNoSetup = "无法获取游戏列表，请检查网络后点击刷新";

inline constexpr const char* kButtonsDisabled = "window.setButtonsDisabled(true);";
inline constexpr const char* kButtonsEnabled = "window.setButtonsDisabled(false);";
inline constexpr const char* kWelcomeList = "window.setServerListContent('server_list/welcome.html');";
inline constexpr const char* kOverlayOn = "window.showOverlay(true);";

// Selector and command of every button the page's buttons script binds.
inline constexpr std::array<std::pair<const char*, const char*>, 11> kButtonCommands{{
    {".header-controls1 .top-img.hall", "top-img.hall"},
    {".header-controls1 .top-img.collection", "top-img.collection"},
    {".header-controls1 .top-img.record", "top-img.record"},
    {".header-controls1 .top-img.manual", "top-img.manual"},
    {".header-controls .control-btn.minimize-btn", "minimize"},
    {".header-controls .control-btn.settings-btn", "settings"},
    {".header-controls .control-btn.close-btn", "close"},
    {".action-buttons .red-btn.register-btn", "register"},
    {".action-buttons .red-btn.change-pwd-btn", "change-pwd"},
    {".action-buttons .red-btn.forgot-pwd-btn", "forgot-pwd"},
    {".bottom-panel .start-game-btn", "start-game"},
}};

// Binds every button of kButtonCommands to alert(command).
std::string buttonScript();

std::string hintScript(std::string_view text, std::string_view background);
std::string gameNameScript(std::string_view name);
std::string gameFramesScript(std::string_view index, std::string_view index1);
std::string serverListScript(std::string_view pageName);
std::string authScript(std::string_view text);
std::string versionScript(std::string_view version);
std::string resolutionScript(long index);
std::string windowModeScript(long mode);

// "已登录"/"未登录" + "/已实名"/"/未实名".
std::string loginText(bool loggedIn, bool verified);

// The generated page of a game: MD5 of its JSON record, 32 lower-case hex digits.
std::string gamePageName(std::string_view gameJson);

// The text after the last '/' or '\\'; the whole text when there is none.
std::string lastComponent(std::string_view text);

// True for an http:// or https:// address (scheme in any case).
bool isWebAddress(std::string_view address);

}  // namespace kzu::ui::boxmain
