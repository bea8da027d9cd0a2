/*
 * Builds and initializes the adapter for an engine kind (0, 4 or 9). Any other kind returns
 * nullptr without Init, though the log callback, when set, still sees it first.
 */
#include "game/adapters/CreateAdapter.h"

#include "game/adapters/LFInterface.h"
#include "game/adapters/LGInterface.h"
#include "game/adapters/VadInterface.h"

namespace GameInterface {

std::unique_ptr<BaseInterface> CreateAdapter(int engineKind, const AdapterLog& log) {
  if (log) log(engineKind);
  std::unique_ptr<BaseInterface> adapter;
  switch (engineKind) {
    case 0: adapter = std::make_unique<VadInterface>(); break;
    case 4: adapter = std::make_unique<LFInterface>(); break;
    case 9: adapter = std::make_unique<LGInterface>(); break;
    default: return nullptr;
  }
  adapter->Init();
  return adapter;
}

}  // namespace GameInterface
