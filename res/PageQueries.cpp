/*
 * Expands the query lists from the header into name and code tables, one per page, and renders
 * them as the script text that pages load.
 */
#include "res/PageQueries.h"

#include <array>

namespace kzu::res {
namespace {

// Each X(name, value) row becomes {"name", value}, so the tables hold exactly the codes the
// enumerations hold.
#define KZU_QUERY_ROW(name, value) QueryName{#name, value},
constexpr QueryName kMainNames[] = {KZU_MAIN_QUERIES(KZU_QUERY_ROW)};
constexpr QueryName kQrLoginNames[] = {KZU_QR_LOGIN_QUERIES(KZU_QUERY_ROW)};
constexpr QueryName kAccountNames[] = {KZU_ACCOUNT_QUERIES(KZU_QUERY_ROW)};
constexpr QueryName kSettingsNames[] = {KZU_SETTINGS_QUERIES(KZU_QUERY_ROW)};
#undef KZU_QUERY_ROW

// The order here is the order of the script's members.
constexpr std::array kTables = {
    QueryTable{"Main", kMainNames},
    QueryTable{"QrLogin", kQrLoginNames},
    QueryTable{"Account", kAccountNames},
    QueryTable{"Settings", kSettingsNames},
};

}  // namespace

std::span<const QueryTable> queryTables() { return kTables; }

std::string pageQueryScript() {
  std::string script =
      "// Made by the box from its own table of query codes: mbQuery(KzuQuery.<page>.<name>, text).\n"
      "var KzuQuery = Object.freeze({\n";
  for (const QueryTable& table : kTables) {
    script += "  " + std::string(table.page) + ": Object.freeze({";
    bool first = true;
    for (const QueryName& code : table.codes) {
      // Example: the Account table renders as "  Account: Object.freeze({ Submit: 1 }),".
      script += first ? " " : ", ";
      script += std::string(code.name) + ": " + std::to_string(code.code);
      first = false;
    }
    script += " }),\n";
  }
  script += "});\n";
  return script;
}

}  // namespace kzu::res
