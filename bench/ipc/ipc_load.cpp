// Load check of the socket server: rounds of many clients connecting at once,
// one request each (half of them waiting for an exit code that a separate
// "main thread" completes), every answer checked. After each round the server
// is stopped and the process's descriptors and threads must be back to where
// they were before it started.
//
//   ipc_load [CLIENTS=200] [ROUNDS=5]
//
// Prints the time per round and the latency of a request from connect to its
// last answer; exits 1 on a missing or wrong answer or on a leak.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine-interface/ipc/client.h"
#include "engine-interface/ipc/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarvel_ipc::protocol::Message;

int count_entries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// The code a waiting request is completed with, so a client can check it got its own.
std::int32_t code_for(const std::string& id) {
  return static_cast<std::int32_t>(std::hash<std::string>{}(id) % 256);
}

// Accepts everything and queues waited requests for the completer, as the
// application's bridge hands them to its main thread.
class QueueingHandler : public tarvel_ipc::CliHandler {
 public:
  std::expected<void, tarvel_ipc::CliRejection> openComparison(
      const tarvel_ipc::CliRequest& r) override {
    if (r.wait) {
      std::lock_guard lock(mutex_);
      queue_.push_back(r.id);
      ready_.notify_one();
    }
    return {};
  }
  void clientDisconnected(const std::string&) override { disconnects_.fetch_add(1); }

  // Completes queued requests until `count` have been completed.
  void complete_all(tarvel_ipc::server::Server& server, int count) {
    for (int done = 0; done < count; ++done) {
      std::string id;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, 30s, [&] { return !queue_.empty(); })) return;
        id = std::move(queue_.front());
        queue_.pop_front();
      }
      server.complete(id, code_for(id));
    }
  }
  int disconnects() const { return disconnects_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::atomic<int> disconnects_{0};
};

struct Outcome {
  bool ok = false;
  std::string fault;
  double millis = 0;
};

Outcome run_client(const std::string& path, const std::string& id, bool wait) {
  Outcome out;
  const auto start = Clock::now();
  auto client = tarvel_ipc::client::Client::connect(path);
  if (!client) return {false, "connect: " + client.error().text};
  if (auto sent = client->send(Message::Open{id, {"/left", "/right"}, wait, {}}); !sent) {
    return {false, "send: " + sent.error().text};
  }
  std::vector<Message> got;
  for (;;) {
    auto m = client->receive();
    if (!m) return {false, "read: " + m.error().text};
    if (!*m) break;
    got.push_back(std::move(**m));
  }
  const std::int32_t code = wait ? code_for(id) : 0;
  const std::vector<Message> expected = {Message::Accepted{id}, Message::Done{id, code}};
  if (got != expected) {
    std::string seen;
    for (const auto& m : got) seen += tarvel_ipc::protocol::encode(m);
    return {false, fmt::format("{}: unexpected answers:\n{}", id, seen)};
  }
  out.ok = true;
  out.millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return out;
}

// Detached connection threads end just after their last answer: give them a moment.
template <class Pred>
bool settles(Pred pred) {
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    if (pred()) return true;
  }
  return pred();
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  // Each waiting request holds four descriptors in the server and two in its client.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  char dir_template[] = "/tmp/tarvel-ipc-load-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 2;
  const std::string path = std::string(dir_template) + "/trv.sock";

  const int fds_before = count_entries("/proc/self/fd");
  const int threads_before = count_entries("/proc/self/task");
  fmt::print("{} clients per round, {} rounds; before: {} descriptors, {} threads\n", clients,
             rounds, fds_before, threads_before);

  bool all_ok = true;
  for (int round = 1; round <= rounds; ++round) {
    auto handler = std::make_shared<QueueingHandler>();
    auto server = tarvel_ipc::server::Server::start(path, handler);
    if (!server) {
      fmt::print("start failed: {}\n", server.error().message);
      return 1;
    }
    const int waiting = (clients + 1) / 2;
    std::thread completer([&] { handler->complete_all(**server, waiting); });

    std::vector<Outcome> outcomes(static_cast<std::size_t>(clients));
    std::barrier gate(clients);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    std::atomic<bool> sampling{true};
    std::atomic<int> peak_threads{0};
    std::thread sampler([&] {
      while (sampling.load()) {
        peak_threads.store(std::max(peak_threads.load(), count_entries("/proc/self/task")));
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        gate.arrive_and_wait();  // all connect at once
        outcomes[static_cast<std::size_t>(i)] =
            run_client(path, fmt::format("r{}-c{}", round, i), i % 2 == 0);
      });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sampling.store(false);
    sampler.join();
    completer.join();
    (*server)->stop();
    server->reset();

    std::vector<double> latencies;
    int failed = 0;
    for (const auto& o : outcomes) {
      if (o.ok) {
        latencies.push_back(o.millis);
      } else if (failed++ < 5) {
        fmt::print("  fault: {}\n", o.fault);
      }
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      return latencies.empty() ? 0.0
                               : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
    };
    const bool fds_back = settles([&] { return count_entries("/proc/self/fd") == fds_before; });
    const bool threads_back =
        settles([&] { return count_entries("/proc/self/task") == threads_before; });
    fmt::print(
        "round {}: {} answered of {} in {:.1f} ms; latency p50 {:.2f} ms, p99 {:.2f} ms, max "
        "{:.2f} ms; "
        "peak threads {}; disconnects {}; after stop: {} descriptors, {} threads\n",
        round, latencies.size(), clients, elapsed, pct(0.5), pct(0.99), pct(1.0),
        peak_threads.load(), handler->disconnects(), count_entries("/proc/self/fd"),
        count_entries("/proc/self/task"));
    if (failed != 0 || !fds_back || !threads_back || handler->disconnects() != 0) all_ok = false;
  }
  ::rmdir(dir_template);
  fmt::print("{}\n", all_ok ? "all answered, nothing leaked" : "FAILED");
  return all_ok ? 0 : 1;
}
