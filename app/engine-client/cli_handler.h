// A command-line handler that answers the socket server on its connection
// thread and hands everything else to the main queue.
//
// The server waits for `openComparison` before it tells the tool "accepted",
// so the decision is made on the connection thread, from what can be known
// there (the request's paths, state under the caller's own lock); the
// request itself goes to the main thread afterwards, where windows open.
// Neither call ever waits for the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "engine-interface/ipc/handler.h"

namespace tarvel::client {

class PostingCliHandler final : public tarvel_ipc::CliHandler,
                                public std::enable_shared_from_this<PostingCliHandler> {
 public:
  struct Callbacks {
    // Connection thread: accept (a value) or refuse. Must be quick and touch
    // nothing of the main thread. Absent: every request is accepted. An
    // exception refuses the request with the server's "failed to handle"
    // message.
    std::function<std::expected<void, tarvel_ipc::CliRejection>(const tarvel_ipc::CliRequest&)>
        admit;
    // Connection thread: the client of an accepted waiting request went away
    // (bookkeeping under the caller's lock). May be absent; must not throw.
    std::function<void(const std::string& requestId)> disconnected;
    // Main thread, in the order requests were accepted: an accepted request.
    std::function<void(tarvel_ipc::CliRequest request)> open;
    // Main thread, after `disconnected`: the same request id.
    std::function<void(std::string requestId)> forget;
  };

  // Made on the main thread. The main-thread callbacks run while `context`
  // (may be null: no such condition) lives. Posted work holds the handler,
  // so the callbacks may be released on a connection thread or on the main
  // thread, whichever lets go last.
  static std::shared_ptr<PostingCliHandler> create(QObject* context, Callbacks callbacks);

  std::expected<void, tarvel_ipc::CliRejection> openComparison(
      const tarvel_ipc::CliRequest& request) override;
  void clientDisconnected(const std::string& requestId) override;

 private:
  PostingCliHandler(QObject* context, Callbacks callbacks);
  bool contextAlive() const;  // main thread

  // Fixed after construction, so the connection threads read them freely.
  const bool hasContext_;
  const QPointer<QObject> context_;
  const Callbacks callbacks_;
};

}  // namespace tarvel::client
