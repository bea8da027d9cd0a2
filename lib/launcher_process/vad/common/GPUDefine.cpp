/*
 * Writes each message unchanged as one gate Info line through KZU_LOGI.
 */
#include "lib/launcher_process/vad/common/GPUDefine.h"

#include "lib/launcher_process/vad/common/LogLine.h"

void GPUDefine::Show(std::string_view message) { KZU_LOGI("{}", message); }
