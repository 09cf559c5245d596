// Hand-over latency: from the start of a second process to the first
// instance's callback, beside the cost of starting a trivial process (the same
// executable, ending at once) measured in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance/instance.hpp"

// Passed to `posix_spawn`, so each child gets this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Both the claim and every spawned sender use this identifier, so they resolve to the same
// instance names.
constexpr const char* kIdentifier = "bench.handoff";

// Acts as the first instance inside the benchmark process. It claims in a fresh temporary
// directory, then counts hand-overs and stamps the latest one. The callback and `wait_for` share
// `mu_`.
class FirstInstance {
 public:
  FirstInstance() {
    char tmpl[] = "/tmp/bm-handoff-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    bm::instance::EndpointOptions options;
    options.directory = dir_;
    claim_ = bm::instance::claim_instance(
        bm::instance::instance_names(kIdentifier), "",
        [this](bm::instance::Handoff, bm::instance::Done done) {
          {
            // The arrival is stamped and counted before `done()` answers the sender, so the reply
            // is not part of the measured latency.
            std::lock_guard lock(mu_);
            arrived_ = Clock::now();
            count_++;
          }
          cv_.notify_all();
          done();
        },
        options);
  }
  ~FirstInstance() {
    // The endpoint is released before its directory is removed.
    claim_.endpoint.reset();
    std::filesystem::remove_all(dir_);
  }
  // True only when this process is the first claimant and its endpoint has a receiver.
  bool ok() const { return claim_.kind == bm::instance::ClaimKind::First && claim_.endpoint->has_receiver(); }
  const std::string& dir() const { return dir_; }
  // Waits for hand-over number `n` and returns when it arrived.
  Clock::time_point wait_for(int n) {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and hand-overs that arrived before the wait began.
    cv_.wait(lock, [&] { return count_ >= n; });
    return arrived_;
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::string dir_;
  bm::instance::Claim claim_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point arrived_;
  int count_ = 0;
};

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // `argv[0]` is used as a path, with no `PATH` search. Any spawn failure returns -1.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally (for example, one killed by a signal) gives -1, which
  // callers treat like a nonzero exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper of the two middle values. An empty vector gives 0.
  return v.empty() ? 0 : v[v.size() / 2];
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Interleaves both measurements so that they see the same machine state.
void BM_HandoffVersusProcessStart(benchmark::State& state) {
  FirstInstance first;
  if (!first.ok()) {
    state.SkipWithError("could not become the first instance");
    return;
  }
  std::vector<double> handoff, floor;
  for (auto _ : state) {
    auto t0 = Clock::now();
    pid_t trivial = spawn({HANDOFF_SENDER, "--noop", kIdentifier});
    if (trivial < 0 || reap(trivial) != 0) {
      state.SkipWithError("trivial process failed");
      return;
    }
    // The floor is the time from spawning the no-op child to reaping it.
    floor.push_back(us(Clock::now() - t0));

    // Read before the spawn, so the wait is for this hand-over and not an earlier one. With 5
    // counted, it waits for the 6th.
    const int expected = first.count() + 1;
    t0 = Clock::now();
    pid_t second = spawn({HANDOFF_SENDER, first.dir(), kIdentifier, "brellowmint://auth/callback?code=bench"});
    if (second < 0) {
      state.SkipWithError("spawn failed");
      return;
    }
    const auto arrived = first.wait_for(expected);
    // Measured from spawn to the callback's stamp, not to the child's exit.
    handoff.push_back(us(arrived - t0));
    if (reap(second) != 0) {
      state.SkipWithError("the second process did not hand over");
      return;
    }
    // The manual time is the sum of both samples, in seconds. For example, 900 µs + 600 µs gives
    // 0.0015.
    state.SetIterationTime((handoff.back() + floor.back()) / 1e6);
  }
  const double h = median(handoff), f = median(floor);
  state.counters["handoff_median_us"] = h;
  state.counters["process_start_median_us"] = f;
  // Guards against division by a zero floor.
  state.counters["ratio"] = f > 0 ? h / f : 0;
}
BENCHMARK(BM_HandoffVersusProcessStart)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
