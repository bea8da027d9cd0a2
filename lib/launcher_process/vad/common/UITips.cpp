#include "lib/launcher_process/vad/common/UITips.h"

#include "lib/launcher_process/vad/common/LogLine.h"

void UITips::showUITipsGBK(std::string_view text) { KZU_LOGI("{}", text); }
