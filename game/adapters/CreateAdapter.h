// Picks the adapter for a game's engine kind: 0 VAD, 4 LF, 9 LG.
#pragma once

#include <functional>
#include <memory>

#include "game/adapters/GameInterface.h"

namespace GameInterface {

using AdapterLog = std::function<void(int engineKind)>;

// The new adapter with Init already called (its result is not looked at);
// null for an unknown kind. The caller owns it.
std::unique_ptr<BaseInterface> CreateAdapter(int engineKind, const AdapterLog& log = {});

}  // namespace GameInterface
