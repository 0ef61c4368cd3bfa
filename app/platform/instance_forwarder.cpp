#include "app/platform/instance_forwarder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/engine-client/main_queue.h"
#include "app/platform/internal/forward_message.h"

namespace tarvel::platform {
namespace {

using namespace std::chrono_literals;

// A client that connects and then stalls is dropped after this long; so is
// one beyond this many at once. Only the user's own processes get this far.
constexpr auto kClientTimeout = 10s;
constexpr int kMaxClients = 16;
// Out of descriptors, a waiting connection cannot be taken and keeps the
// listening socket readable: accepting pauses, first briefly, then longer,
// until a descriptor frees (rather than spinning the main thread).
constexpr auto kFirstAcceptPause = 50ms;
constexpr auto kLongestAcceptPause = 1s;
// How long a second launch waits for an instance that holds the lock but
// has not bound its socket yet (it is starting at the same moment).
constexpr auto kStartingWait = 5s;
constexpr auto kStartingPoll = 20ms;
// How long a second launch waits for the running instance to answer.
constexpr int kSendSeconds = 5;
constexpr int kAnswerSeconds = 10;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::optional<sockaddr_un> addressOf(const QByteArray& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  return address;
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The socket's folder, made when missing. Refused when it is a symbolic
// link or no folder, belongs to someone else, or lets group or others in:
// anyone who can write there could stand in for the running instance.
bool folderIsSafe(const QByteArray& folder) {
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool peerIsUs(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == ::geteuid();
}

// A connected socket, or an invalid Fd with errno set.
Fd connectTo(const sockaddr_un& address, bool nonBlocking) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return fd;
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) fd.reset();
  return fd;
}

// The serving locks this process holds without serving yet: forward() took
// them, listen() takes them over. Keyed by lock file path.
std::mutex& locksMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<QByteArray, int>& heldLocks() {
  static std::map<QByteArray, int> locks;
  return locks;
}

// The lock file's descriptor, locked; or an invalid Fd with errno set
// (EWOULDBLOCK: another instance holds it). Called with locksMutex held.
Fd lockServing(const QByteArray& lockPath) {
  Fd fd(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fd;
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) fd.reset();
  return fd;
}

// Relative paths made absolute here (the running instance has another
// current folder); links and "file:" URLs (those the launch left as URLs
// name another machine) travel as they are; what cannot travel (empty,
// with NUL) is left out.
QStringList prepareItems(const QStringList& items) {
  QStringList prepared;
  const QDir current = QDir::current();
  for (const QString& item : items) {
    if (item.isEmpty() || item.contains(QChar(u'\0'))) continue;
    if (internal::isCompareLink(item) || internal::isFileUrl(item) || QDir::isAbsolutePath(item)) {
      prepared.append(item);
    } else {
      prepared.append(current.absoluteFilePath(item));
    }
  }
  return prepared;
}

bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                             MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

bool deliver(int fd, const QByteArray& message) {
  // The instance at the other end must be the user's own.
  if (!peerIsUs(fd)) return false;
  const timeval sendTimeout{kSendSeconds, 0};
  const timeval answerTimeout{kAnswerSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &answerTimeout, sizeof(answerTimeout));
  if (!sendAll(fd, message) || ::shutdown(fd, SHUT_WR) != 0) return false;
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd, &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && answer == internal::kForwardAck;
}

// One client: read until it ends its half, then answer and close.
class Connection final : public QObject {
 public:
  // `onMessage` gets the bytes and says whether they were a message.
  Connection(Fd fd, QObject* parent, int* open, std::function<bool(const QByteArray&)> onMessage)
      : QObject(parent), fd_(std::move(fd)), open_(open), onMessage_(std::move(onMessage)) {
    ++*open_;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd_.get()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    QTimer::singleShot(kClientTimeout, this, [this] { close(); });
  }

  ~Connection() override { --*open_; }

 private:
  void readSome() {
    std::array<char, 16384> buffer;
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n > 0) {
        bytes_.append(buffer.data(), n);
        // Too long: dropped whole, unanswered.
        if (bytes_.size() > InstanceForwarder::kMaxMessageBytes) return close();
        continue;
      }
      if (n == 0) return finish();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) close();
      return;
    }
  }

  void finish() {
    if (onMessage_(bytes_)) {
      const char answer = internal::kForwardAck;
      ::send(fd_.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close();
  }

  void close() {
    if (!fd_) return;
    notifier_->setEnabled(false);
    fd_.reset();
    deleteLater();
  }

  Fd fd_;
  int* open_;
  std::function<bool(const QByteArray&)> onMessage_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray bytes_;
};

// Takes the place of a socket file left by an instance that died: only a
// socket of ours whose connection is refused. False when something else is
// there, or an instance answers.
bool clearStaleSocket(const QByteArray& path, const sockaddr_un& address) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (Fd probe = connectTo(address, true)) return false;
  if (errno != ECONNREFUSED) return false;
  return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

}  // namespace

struct InstanceForwarder::Server {
  QByteArray path;
  Fd lock;
  Fd listening;
  dev_t device = 0;
  ino_t inode = 0;
  int open = 0;
  // The listening notifier and the connections; gone before the rest.
  std::unique_ptr<QObject> holder = std::make_unique<QObject>();
  QSocketNotifier* acceptor = nullptr;  // owned by holder
  QTimer* resume = nullptr;             // owned by holder
  std::chrono::milliseconds pause{kFirstAcceptPause};

  // Stops accepting until `resume` fires; each pause in a row is longer.
  void pauseAccepting() {
    acceptor->setEnabled(false);
    resume->start(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestAcceptPause);
  }

  ~Server() {
    holder.reset();
    if (listening) {
      // Only our own file: a later instance may have replaced it.
      struct stat st {};
      if (::lstat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
        ::unlink(path.constData());
      }
      listening.reset();
    }
    // Freed last, so the next instance finds the socket gone.
    lock.reset();
  }
};

InstanceForwarder::InstanceForwarder(QObject* parent) : QObject(parent) {}

InstanceForwarder::~InstanceForwarder() = default;

QString InstanceForwarder::socketPath() {
  const QByteArray overridden = qgetenv("TARVEL_INSTANCE_SOCKET");
  if (!overridden.isEmpty()) return QFileInfo(QFile::decodeName(overridden)).absoluteFilePath();
  const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
    return runtime + QStringLiteral("/TarvelCompare/instance.sock");
  }
  return QStringLiteral("/tmp/tarvel-%1/instance.sock").arg(::geteuid());
}

bool InstanceForwarder::forward(const QStringList& items) {
  const QByteArray path = QFile::encodeName(socketPath());
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address || !folderIsSafe(folderOf(path))) return false;
  {
    const QByteArray lockPath = path + ".lock";
    std::lock_guard guard(locksMutex());
    // Already the first instance.
    if (heldLocks().contains(lockPath)) return false;
    Fd lock = lockServing(lockPath);
    if (lock) {
      // Nobody serves: this process is the first instance, and keeps the
      // lock for its listen().
      heldLocks()[lockPath] = lock.release();
      return false;
    }
    if (errno != EWOULDBLOCK) return false;
  }
  const std::optional<QByteArray> message =
      internal::encodeForwardMessage(prepareItems(items), kMaxMessageBytes);
  // More than a message holds: nothing is sent rather than a part.
  if (!message) return false;
  const auto deadline = std::chrono::steady_clock::now() + kStartingWait;
  for (;;) {
    if (Fd fd = connectTo(*address, false)) return deliver(fd.get(), *message);
    // The lock's holder is starting and has not bound its socket yet (or
    // not yet replaced a stale one).
    if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStartingPoll);
  }
}

bool InstanceForwarder::listen() {
  if (server_) return true;
  const QByteArray path = QFile::encodeName(socketPath());
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address || !folderIsSafe(folderOf(path))) return false;

  auto server = std::make_unique<Server>();
  server->path = path;
  {
    const QByteArray lockPath = path + ".lock";
    std::lock_guard guard(locksMutex());
    if (auto held = heldLocks().find(lockPath); held != heldLocks().end()) {
      server->lock = Fd(held->second);
      heldLocks().erase(held);
    } else {
      server->lock = lockServing(lockPath);
    }
  }
  if (!server->lock || !clearStaleSocket(path, *address)) return false;

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return false;
  }
  struct stat st {};
  if (::chmod(path.constData(), 0600) != 0 || ::lstat(path.constData(), &st) != 0 ||
      ::listen(fd.get(), kMaxClients) != 0) {
    ::unlink(path.constData());
    return false;
  }
  server->device = st.st_dev;
  server->inode = st.st_ino;
  server->listening = std::move(fd);

  Server* s = server.get();
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(s->listening.get()), QSocketNotifier::Read,
                                       s->holder.get());
  s->acceptor = notifier;
  s->resume = new QTimer(s->holder.get());
  s->resume->setSingleShot(true);
  connect(s->resume, &QTimer::timeout, s->holder.get(), [s] { s->acceptor->setEnabled(true); });
  QPointer<QObject> self(this);
  const auto onMessage = [this, self](const QByteArray& bytes) {
    std::optional<internal::ForwardMessage> message = internal::decodeForwardMessage(bytes);
    if (!message) return false;
    // A message whose every item was dropped asks for nothing (it is not a
    // reopen).
    if (!message->items.isEmpty() || message->carried == 0) {
      // After the event that read it: the receivers open windows.
      client::postToMain(self, [this, items = std::move(message->items)] { emit received(items); });
    }
    return true;
  };
  connect(notifier, &QSocketNotifier::activated, s->holder.get(), [s, onMessage] {
    for (;;) {
      Fd client(::accept4(s->listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          s->pauseAccepting();
        }
        return;
      }
      s->pause = kFirstAcceptPause;
      // Another user's process, or too many at once: closed unread.
      if (!peerIsUs(client.get()) || s->open >= kMaxClients) continue;
      new Connection(std::move(client), s->holder.get(), &s->open, onMessage);
    }
  });
  server_ = std::move(server);
  return true;
}

bool InstanceForwarder::isListening() const { return server_ != nullptr; }

bool InstanceForwarder::isAcceptPaused() const {
  return server_ && server_->resume->isActive();
}

}  // namespace tarvel::platform
