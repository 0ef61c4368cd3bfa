/*
 * Turns what the window saw at a target name into the engine's write mode, and calls a replaceable
 * process-wide hook in between when the name was free.
 */
#include "app/shell/free_name_write.h"

#include <utility>

namespace tarvel::shell {

namespace {

// The function-local static starts empty, and writeModeFor skips an empty hook.
std::function<void(const QString&)>& freeNameHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

}  // namespace

api::WriteMode writeModeFor(const QString& target, bool taken) {
  if (taken) return api::WriteMode::createOrReplace;
  if (const auto& hook = freeNameHook()) hook(target);
  return api::WriteMode::createOnly;
}

std::function<void(const QString&)> setFreeNameHook(std::function<void(const QString&)> hook) {
  return std::exchange(freeNameHook(), std::move(hook));
}

}  // namespace tarvel::shell
