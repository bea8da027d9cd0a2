/*
 * Places windows by their rectangles through the engine table, and counts modal children per owner
 * window. make_modal adds a child to its owner's set and disables the owner. end_modal removes the
 * child and enables the owner only when that set is empty. forget_modal removes a vanished handle
 * on both sides of the map.
 */
#include "ui/WindowPlacement.h"

#include <iterator>
#include <map>
#include <set>

#include "ui/EngineTable.h"

namespace kzu::ui {

int centredPosition(int origin, int outer, int inner) {
  // For example origin 100, outer 800, inner 300 gives 350. Outer 800 with inner 1000 gives -100,
  // which is raised to 0. An odd difference truncates: 5 / 2 is 2.
  int position = origin + (outer - inner) / 2;
  return position < 0 ? 0 : position;
}

void center_on(KzuWindow child, KzuWindow parent) {
  const EngineTable& e = engine();
  if (child == nullptr || parent == nullptr || e.kzuWindowGetRect == nullptr || e.kzuWindowMove == nullptr) return;
  KzuRect outer{}, inner{};
  // If either rectangle cannot be read, the child stays where it is.
  if (!e.kzuWindowGetRect(parent, &outer) || !e.kzuWindowGetRect(child, &inner)) return;
  e.kzuWindowMove(child, centredPosition(outer.x, outer.width, inner.width),
                  centredPosition(outer.y, outer.height, inner.height));
}

void center_on_screen(KzuWindow window) {
  const EngineTable& e = engine();
  if (window == nullptr || e.kzuWindowGetRect == nullptr || e.kzuWindowMove == nullptr || e.kzuScreenSize == nullptr)
    return;
  KzuRect inner{};
  if (!e.kzuWindowGetRect(window, &inner)) return;
  int width = 0, height = 0;
  e.kzuScreenSize(&width, &height);
  e.kzuWindowMove(window, centredPosition(0, width, inner.width), centredPosition(0, height, inner.height));
}

namespace {
// The modal children each owner waits for (UI thread only): the owner takes
// input again only when the last of them ends.
std::map<KzuWindow, std::set<KzuWindow>>& modalChildren() {
  static std::map<KzuWindow, std::set<KzuWindow>> children;
  return children;
}
}  // namespace

void make_modal(KzuWindow child, KzuWindow owner) {
  const EngineTable& e = engine();
  if (child == nullptr || owner == nullptr) return;
  // The set counts a child only once, so making it modal twice needs only one end_modal.
  modalChildren()[owner].insert(child);
  if (e.kzuWindowSetOwner != nullptr) e.kzuWindowSetOwner(child, owner);
  if (e.kzuWindowEnable != nullptr) e.kzuWindowEnable(owner, 0);
}

void forget_modal(KzuWindow window) {
  if (window == nullptr) return;
  auto& children = modalChildren();
  children.erase(window);
  for (auto it = children.begin(); it != children.end();) {
    it->second.erase(window);
    // An owner whose set became empty is dropped from the map.
    it = it->second.empty() ? children.erase(it) : std::next(it);
  }
}

bool end_modal(KzuWindow child, KzuWindow owner) {
  const EngineTable& e = engine();
  if (child == nullptr) return false;
  // The child loses its owner even when owner is null.
  if (e.kzuWindowSetOwner != nullptr) e.kzuWindowSetOwner(child, nullptr);
  if (owner == nullptr) return false;
  auto& children = modalChildren();
  auto it = children.find(owner);
  // An owner with no record in the map is still enabled and reported free.
  if (it != children.end()) {
    it->second.erase(child);
    if (!it->second.empty()) return false;
    children.erase(it);
  }
  if (e.kzuWindowEnable != nullptr) e.kzuWindowEnable(owner, 1);
  return true;
}

}  // namespace kzu::ui
