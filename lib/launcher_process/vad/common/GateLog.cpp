/*
 * Sends each free-form gate note unchanged to the gate log as one Info line.
 */
#include "lib/launcher_process/vad/common/GateLog.h"

#include "lib/launcher_process/vad/common/LogLine.h"

namespace kzu::gate {

void GateLog::Show(std::string_view message) { KZU_LOGI("{}", message); }

}  // namespace kzu::gate
