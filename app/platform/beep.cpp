#include "app/platform/beep.h"

#include <QApplication>
#include <utility>

namespace tarvel::platform {
namespace {

std::function<void()>& hookSlot() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void beep() {
  // A copy: the hook may replace itself while it runs.
  if (std::function<void()> hook = hookSlot()) {
    hook();
    return;
  }
  QApplication::beep();
}

std::function<void()> setBeepHook(std::function<void()> hook) {
  return std::exchange(hookSlot(), std::move(hook));
}

}  // namespace tarvel::platform
