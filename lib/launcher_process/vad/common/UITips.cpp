#include "UITips.h"

#include "LogLine.h"

void UITips::showUITipsGBK(std::string_view text) { KZU_LOGI("{}", text); }
