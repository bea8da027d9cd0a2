/*
 * Registers the help page so it can be opened by the name "BoxHelp".
 */
#include "ui/pages/BoxHelp.h"

#include "ui/PageManager.h"

namespace kzu::ui {
namespace {
PageRegistration<BoxHelp> registerBoxHelp("BoxHelp");
}  // namespace

}  // namespace kzu::ui
