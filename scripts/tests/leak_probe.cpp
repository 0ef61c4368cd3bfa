// A sanitized program whose exit-time leak check meets what the test
// command's leak suppressions are for, or a leak of its own.
//
//   leak_probe exiting-thread   a background thread whose failed dlopen left
//                               glibc's error record in its thread-local
//                               state is past the sanitizer's end-of-thread
//                               bookkeeping, and not yet past glibc's, when
//                               the program ends (what a detached Qt pool
//                               thread sometimes is at exit)
//   leak_probe own-leak         an object of ours that nothing frees
#include <dlfcn.h>
#include <pthread.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex lock;
std::condition_variable changed;
bool parked = false;  // guarded by lock

// glibc runs the destructors of thread-specific data in up to four rounds,
// keys in the order they were made. The sanitizer's key, made before main,
// ends its bookkeeping of the thread in the last round; this key, made later,
// comes after it in that round and parks the thread there, before glibc
// frees the thread's own state.
pthread_key_t parkKey;
constexpr int kRounds = 4;

void park(void* value) {
  const auto round = reinterpret_cast<std::uintptr_t>(value);
  if (round < kRounds) {
    pthread_setspecific(parkKey, reinterpret_cast<void*>(round + 1));
    return;
  }
  {
    std::lock_guard held(lock);
    parked = true;
  }
  changed.notify_all();
  for (;;) pause();  // ends with the process
}

void* failLoad(void*) {
  // Fails: glibc keeps its error for dlerror in this thread.
  if (void* h = dlopen("libtarvel-no-such-library.so.0", RTLD_NOW)) dlclose(h);
  pthread_setspecific(parkKey, reinterpret_cast<void*>(std::uintptr_t{1}));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "exiting-thread") == 0) {
    pthread_key_create(&parkKey, park);
    pthread_t thread;
    pthread_create(&thread, nullptr, failLoad, nullptr);
    pthread_detach(thread);
    std::unique_lock held(lock);
    changed.wait(held, [] { return parked; });
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "own-leak") == 0) {
    [[maybe_unused]] void* volatile kept = new char[24];
    kept = nullptr;
    return 0;
  }
  std::fprintf(stderr, "usage: leak_probe exiting-thread|own-leak\n");
  return 2;
}
