/*
 * Decides on a request in the calling thread and posts the follow-up work to the main queue.
 * openComparison runs admit before posting open, while clientDisconnected runs disconnected before
 * posting forget. Each posted closure keeps the handler alive and checks the context when it runs,
 * not when it is posted.
 */
#include "app/engine-client/cli_handler.h"

#include "app/engine-client/main_queue.h"

namespace tarvel::client {

namespace {
// The bridge's own refusal while the application goes away; without an
// application object there is nobody left to open a window.
constexpr const char* kQuitting = "Tarvel Compare is quitting";
}  // namespace

std::shared_ptr<PostingCliHandler> PostingCliHandler::create(QObject* context,
                                                             Callbacks callbacks) {
  return std::shared_ptr<PostingCliHandler>(new PostingCliHandler(context, std::move(callbacks)));
}

PostingCliHandler::PostingCliHandler(QObject* context, Callbacks callbacks)
    : hasContext_(context != nullptr), context_(context), callbacks_(std::move(callbacks)) {}

// A null QPointer alone is ambiguous: hasContext_ tells a destroyed context from one that was
// never given, for which the callbacks stay enabled.
bool PostingCliHandler::contextAlive() const { return !hasContext_ || !context_.isNull(); }

std::expected<void, tarvel_ipc::CliRejection> PostingCliHandler::openComparison(
    const tarvel_ipc::CliRequest& request) {
  if (callbacks_.admit) {
    auto admitted = callbacks_.admit(request);
    if (!admitted) return admitted;
  }
  // The request is captured by copy because the closure can run after this call has returned.
  const bool posted = postToMain([self = shared_from_this(), request] {
    if (self->contextAlive() && self->callbacks_.open) self->callbacks_.open(request);
  });
  if (!posted) return std::unexpected(tarvel_ipc::CliRejection{kQuitting});
  return {};
}

void PostingCliHandler::clientDisconnected(const std::string& requestId) {
  if (callbacks_.disconnected) callbacks_.disconnected(requestId);
  postToMain([self = shared_from_this(), requestId] {
    if (self->contextAlive() && self->callbacks_.forget) self->callbacks_.forget(requestId);
  });
}

}  // namespace tarvel::client
