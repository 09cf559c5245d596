// Worker threads for commands off the main thread, in two lanes. The quick
// lane answers commands that only wait for the main thread or do a little
// work (window and event commands, deep links); the waiting lane runs tasks
// that wait on something outside the program, such as an update host that
// may answer slowly or never, so those never hold the quick lane's threads.
// Threads start when tasks need them, up to each lane's size, and then
// stay: none is made at start-up, where each costs time before the first
// window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bm::framework {

class WorkerPool {
 public:
  // At most this many waiting tasks run at once; more wait in their queue
  // (each has a time limit, so the queue moves).
  static constexpr unsigned kMaxWaitingThreads = 64;

  explicit WorkerPool(unsigned max_threads, unsigned max_waiting_threads = kMaxWaitingThreads);
  // Finishes the queued tasks, then joins. When the last owner lets go from
  // inside a task, that worker is detached instead of joined (a thread cannot
  // join itself) and drains the rest of its queue on its own.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task);          // quick lane; any thread
  void spawn_waiting(std::function<void()> task);  // waiting lane; any thread
  bool on_worker_thread() const;

 private:
  // Shared with the threads, so a detached worker outlives the pool safely.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;  // workers waiting for a task
    bool stopping = false;
  };
  struct Lane {
    explicit Lane(unsigned max);
    void spawn(std::function<void()> task);
    void stop();
    bool owns_current_thread() const;
    std::shared_ptr<Queue> q;
    unsigned max_threads;
    std::vector<std::thread> threads;  // grows under q->mu until stopping
  };
  static void work(const std::shared_ptr<Queue>& q);
  Lane quick_;
  Lane waiting_;
};

}  // namespace bm::framework
