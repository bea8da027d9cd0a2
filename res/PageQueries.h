// The codes a page's script passes to mbQuery(code, text), one enumeration a
// page. The lists below are the only place a code is written: the C++
// enumerations and the script every page loads (js/query-codes.js, built from
// the same lists by pageQueryScript and served by ResourceContext) both come
// from them, so the page side and the box side cannot drift apart. Values never
// change: game list pages on the web send them too.
//
// Adding a code: one line in its page's list; the script names it
// KzuQuery.<Page>.<Name> at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The main page (BoxMain). A remote frame may send only ChooseGame.
#define KZU_MAIN_QUERIES(X) \
  X(ChooseGame, 1)          \
  X(ChooseZone, 2)          \
  X(SetResolution, 3)       \
  X(OpenWebsite, 4)         \
  X(RefreshSetup, 5)        \
  X(OpenService, 6)         \
  X(RefreshList, 7)         \
  X(SetWindowMode, 8)       \
  X(OpenBoxInfo, 9)         \
  X(ChooseKept, 10)         \
  X(RemoveKept, 11)

// The QR login page (vx_login).
#define KZU_QR_LOGIN_QUERIES(X) \
  X(SwitchAccount, 1)           \
  X(RealName, 2)                \
  X(StartLogin, 3)

// The account pages (RegisterAccount, ChagePass, GetPass).
#define KZU_ACCOUNT_QUERIES(X) X(Submit, 1)

// The settings page (BoxSettingsPage).
#define KZU_SETTINGS_QUERIES(X) \
  X(Save, 1)                    \
  X(OpenFolder, 2)

namespace kzu::res {

#define KZU_QUERY_ENUMERATOR(name, value) name = value,
enum class MainQuery : int { KZU_MAIN_QUERIES(KZU_QUERY_ENUMERATOR) };
enum class QrLoginQuery : int { KZU_QR_LOGIN_QUERIES(KZU_QUERY_ENUMERATOR) };
enum class AccountQuery : int { KZU_ACCOUNT_QUERIES(KZU_QUERY_ENUMERATOR) };
enum class SettingsQuery : int { KZU_SETTINGS_QUERIES(KZU_QUERY_ENUMERATOR) };
#undef KZU_QUERY_ENUMERATOR

// The number a code travels as.
template <typename Query>
constexpr int queryCode(Query query) {
  return static_cast<int>(query);
}

struct QueryName {
  std::string_view name;
  int code;
};

// One page's codes as its script names them: KzuQuery.<page>.<name>.
struct QueryTable {
  std::string_view page;
  std::span<const QueryName> codes;
};

// Every page's table, in the order above.
std::span<const QueryTable> queryTables();

// The archive name the script is served under, and its text: defines the
// frozen object KzuQuery with one member a page.
inline constexpr std::string_view kQueryScriptName = "html\\js\\query-codes.js";
std::string pageQueryScript();

}  // namespace kzu::res
