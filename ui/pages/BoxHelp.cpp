#include "ui/pages/BoxHelp.h"

#include "ui/PageManager.h"

namespace kzu::ui {
namespace {
PageRegistration<BoxHelp> registration("BoxHelp");
}  // namespace

}  // namespace kzu::ui
