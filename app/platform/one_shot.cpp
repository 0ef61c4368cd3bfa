/*
 * Queues the resumption through postToMain, carrying only the handle, which owns nothing.
 */
#include "app/platform/one_shot.h"

#include "app/engine-client/main_queue.h"

namespace tarvel::platform::internal {

void resumeOnMain(std::coroutine_handle<> coroutine) {
  client::postToMain([coroutine] { coroutine.resume(); });
}

}  // namespace tarvel::platform::internal
