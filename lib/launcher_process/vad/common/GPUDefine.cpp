#include "GPUDefine.h"

#include "LogLine.h"

void GPUDefine::Show(std::string_view message) { KZU_LOGI("{}", message); }
