// Loaded into the application by LD_PRELOAD (frames_e2e.py does it): counts
// the work the main thread hands to Qt's global thread pool. Qt's software
// painter cuts large blends (gradients, translucent colours, long
// translucent lines) into pieces there and waits for them; a frame that
// does so waits for other threads. The count is written, as decimal text,
// to the file named by TARVEL_POOL_PROBE after each hand-over, so a reader
// can take it before and after a run of keys.
//
// The two QThreadPool::start overloads are found by their mangled names and
// passed on unchanged; nothing of Qt's is included.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

class QThreadPool;
class QRunnable;

namespace {

std::atomic<long> handedOver{0};

QThreadPool* globalPool() {
  using Global = QThreadPool* (*)();
  static const auto global =
      reinterpret_cast<Global>(dlsym(RTLD_NEXT, "_ZN11QThreadPool14globalInstanceEv"));
  return global != nullptr ? global() : nullptr;
}

void count(QThreadPool* pool) {
  // The main thread is the process's first thread.
  if (syscall(SYS_gettid) != getpid() || pool != globalPool()) return;
  const long now = ++handedOver;
  static const int fd = [] {
    const char* path = std::getenv("TARVEL_POOL_PROBE");
    return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  }();
  if (fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%-20ld\n", now);
  (void)!pwrite(fd, text, static_cast<size_t>(n), 0);
}

// Counts, then calls Qt's own start with the same arguments. One
// instance per overload, so `start` is looked up once for each.
template <class Work>
void passOn(const char* name, QThreadPool* pool, Work work, int priority) {
  using Start = void (*)(QThreadPool*, Work, int);
  static const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, name));
  count(pool);
  start(pool, work, priority);
}

}  // namespace

// QThreadPool::start(std::function<void()>, int): the function object is
// passed by address, as the ABI passes a class with a destructor.
extern "C" void _ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, void* work,
                                                          int priority) {
  passOn("_ZN11QThreadPool5startESt8functionIFvvEEi", pool, work, priority);
}

// QThreadPool::start(QRunnable*, int).
extern "C" void _ZN11QThreadPool5startEP9QRunnablei(QThreadPool* pool, QRunnable* runnable,
                                                    int priority) {
  passOn("_ZN11QThreadPool5startEP9QRunnablei", pool, runnable, priority);
}
