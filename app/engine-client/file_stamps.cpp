/*
 * Compares recorded file stamps with current ones in a background call. pairChanged builds the
 * list for two sides and leaves the checking to stampsChanged.
 */
#include "app/engine-client/file_stamps.h"

#include "app/engine-client/engine.h"
#include "engine-interface/api/functions.h"

namespace tarvel::client {

QCoro::Task<Outcome<bool>> stampsChanged(
    std::vector<std::pair<std::string, api::FileStamp>> recorded) {
  auto call = Engine::background([recorded = std::move(recorded)]() -> api::Result<bool> {
    bool changed = false;
    for (const auto& [path, stamp] : recorded) {
      auto now = api::fileStamp(path);
      if (!now) return std::unexpected(std::move(now.error()));
      // The loop goes on after a difference, so a later failure still wins: a changed first file
      // and an unreadable second give the error, not true.
      if (!(*now == stamp)) changed = true;
    }
    return changed;
  });
  Outcome<bool> outcome = co_await call;
  co_return outcome;
}

QCoro::Task<Outcome<bool>> pairChanged(std::string left, api::FileStamp leftStamp,
                                       std::string right, api::FileStamp rightStamp) {
  std::vector<std::pair<std::string, api::FileStamp>> recorded;
  // A side at this path is not checked; if both are, the list is empty and the answer is false.
  if (left != "/dev/null") recorded.emplace_back(std::move(left), leftStamp);
  if (right != "/dev/null") recorded.emplace_back(std::move(right), rightStamp);
  auto checking = stampsChanged(std::move(recorded));
  Outcome<bool> outcome = co_await checking;
  co_return outcome;
}

}  // namespace tarvel::client
