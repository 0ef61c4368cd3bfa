// The single-instance forwarder: a second launch of the application hands
// its items to the instance already running and ends.
//
// Items are absolute file paths (their exact bytes travel, UTF-8 or not),
// "tarvelcompare:" links and "file:" URLs naming another machine (the
// launch's arguments made those of this machine paths); an empty list asks
// the running instance to reopen (show a window). They travel over a Unix
// socket at
// socketPath(), in a folder that only the user can enter (mode 0700, owned
// by the user, not a symbolic link; any other folder is refused), and only
// from peers of the same user (SO_PEERCRED). One message is at most
// kMaxMessageBytes and is sent whole or not at all; the receiver drops a
// longer one whole, and drops each item that is neither an absolute path, a
// link nor a "file:" URL.
//
// Who serves is decided by a lock file beside the socket, so that of two
// instances starting at once exactly one serves: forward() takes the lock
// when it is free (the caller is then the first instance, and its listen()
// keeps it); when another instance holds it, forward() waits a little for
// that instance's socket to appear. A socket left behind by an instance that
// died (the connection is refused, the file is ours) is replaced.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

namespace tarvel::platform {

class InstanceForwarder final : public QObject {
  Q_OBJECT

 public:
  // Longest message in bytes. Linux caps a program's arguments and
  // environment together at 6 MiB, so whatever one launch is given fits.
  static constexpr qsizetype kMaxMessageBytes = 8 * 1024 * 1024;

  explicit InstanceForwarder(QObject* parent = nullptr);
  // Stops serving, removes the socket file if it is still ours, then frees
  // the lock.
  ~InstanceForwarder() override;

  // TARVEL_INSTANCE_SOCKET when set (tests); else
  // "$XDG_RUNTIME_DIR/TarvelCompare/instance.sock" when that folder exists;
  // else "/tmp/tarvel-<euid>/instance.sock".
  static QString socketPath();

  // Client side, any thread: true when a running instance took the items
  // (this process then ends). Relative paths are made absolute against the
  // current folder first; items that could not travel (empty, with NUL) are
  // left out. False without sending when
  // the items do not fit in one message. Blocks for at most a few seconds;
  // never call it on the main thread of a process that serves (its answer
  // needs that thread).
  static bool forward(const QStringList& items);

  // Server side, main thread: starts serving; false when it could not (the
  // folder or socket is not safe, another instance serves): the application
  // then runs alone.
  bool listen();
  bool isListening() const;
  // Whether taking connections waits for descriptors to free (for tests).
  bool isAcceptPaused() const;

 signals:
  // Emitted on the main thread, after the event that read the message.
  // Empty: reopen.
  void received(const QStringList& items);

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace tarvel::platform
