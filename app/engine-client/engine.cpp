/*
 * Forwards comparisons to the interface on the calling thread and sends detached work to the
 * background pool.
 */
#include "app/engine-client/engine.h"

#include "engine-interface/api/functions.h"

namespace tarvel::client::Engine {

api::Result<api::DiffResult> diffNow(std::span<const std::string> left,
                                     std::span<const std::string> right,
                                     const api::TextRules& rules) {
  return api::diffLines(left, right, rules);
}

int backgroundThreadLimit() { return internal::backgroundThreadLimit(); }

void runDetached(std::move_only_function<void()> work) {
  internal::Job job = std::move(work);
  // When the pool does not take the job, it is still here to run on the calling thread.
  if (!internal::submitBackground(job)) job();
}

}  // namespace tarvel::client::Engine
