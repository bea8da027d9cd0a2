// Window placement over the engine module's window operations. A null window
// makes every helper do nothing, as does a module without those operations.
#pragma once

#include "ui/engine/KzuViewApi.h"

namespace kzu::ui {

// Centres child over parent; the position is never negative.
void center_on(KzuWindow child, KzuWindow parent);
void center_on_screen(KzuWindow window);
// child stays above owner; owner takes no input until end_modal of its last
// modal child (they are counted). end_modal is true when owner is free again.
void make_modal(KzuWindow child, KzuWindow owner);
bool end_modal(KzuWindow child, KzuWindow owner);
// A window that goes away is no longer counted, as child or as owner (its
// handle may come back for a new window).
void forget_modal(KzuWindow window);

// x or y of a centred window: origin + (outer - inner) / 2, at least 0.
int centredPosition(int origin, int outer, int inner);

}  // namespace kzu::ui
