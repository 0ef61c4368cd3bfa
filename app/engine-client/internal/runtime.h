// The two pieces of machinery behind Engine::background and the main queue:
// the dedicated background pool and the main-thread receiver. Private to the
// client layer.
#pragma once

#include <functional>

namespace tarvel::client::internal {

using Job = std::move_only_function<void()>;

// Hands `job` to the background pool, where it runs once. Returns false, and
// leaves `job` untouched, when there is no application (and so no main
// thread to come back to); the caller then runs it itself.
bool submitBackground(Job& job);

// Whether a coroutine on the calling thread may go on with a finished
// outcome at once: on the main thread, or anywhere without an application
// (there is no main thread to go to).
bool continuesHere();

// The most background jobs that run at the same time.
int backgroundThreadLimit();

}  // namespace tarvel::client::internal
