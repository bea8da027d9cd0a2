/*
 * Turns each session tip into one gate Info log line, passing the text through without any code
 * page conversion.
 */
#include "lib/launcher_process/vad/common/UITips.h"

#include "lib/launcher_process/vad/common/LogLine.h"

namespace kzu::gate {

void UITips::showUITipsGBK(std::string_view text) { KZU_LOGI("{}", text); }

}  // namespace kzu::gate
