// The two pieces of machinery behind Engine::background and the main queue:
// the dedicated background pool and the main-thread receiver. Private to the
// client layer.
#pragma once

#include <functional>
#include <memory>

namespace tarvel::api {
class CancelToken;
}

namespace tarvel::client::internal {

using Job = std::move_only_function<void()>;

// Hands `job` to the background pool, where it runs once. Returns false, and
// leaves `job` untouched, when there is no application (and so no main
// thread to come back to); the caller then runs it itself.
bool submitBackground(Job& job);

// Whether a coroutine may go on with a finished outcome at once: only
// without an application, which has no event loop to resume on. With one,
// an awaiting coroutine always resumes on a later turn of the main thread,
// so a caller never sees the result applied inside the call that started
// the work.
bool continuesAtOnce();

// The most background jobs that run at the same time.
int backgroundThreadLimit();

// `token` is set if the application quits before forgetAtQuit is called for
// it: quitting then does not wait for work that can stop early. Works may
// share a token; each call of one is undone by one call of the other.
void cancelAtQuit(const std::shared_ptr<api::CancelToken>& token);
void forgetAtQuit(const api::CancelToken* token);

}  // namespace tarvel::client::internal
