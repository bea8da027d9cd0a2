// Fixed texts of the generated server list document: the style sheets and the
// page script. Kept apart from the builder so each reads at once.
#pragma once

#include <string_view>

namespace kzu::game {

// Layout, the two inline images, hover and selection marks.
extern const std::string_view kServerListBaseStyle;
// Thin amber scrollbars on a dark track.
extern const std::string_view kServerListScrollbarStyle;
// handleServerClick (marks the title, reports MainQuery::ChooseZone "[g,s]";
// the document builder puts the code in place of kChooseZoneMark) and the
// collapsible group headers.
extern const std::string_view kServerListPageScript;
inline constexpr std::string_view kChooseZoneMark = "@ChooseZone@";

}  // namespace kzu::game
