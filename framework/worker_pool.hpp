// A pool of worker threads for commands that wait (network, disk). Threads
// start when tasks need them, up to the pool's size, and then stay: none is
// made at start-up, where each costs time before the first window.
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
  explicit WorkerPool(unsigned max_threads);
  // Finishes the queued tasks, then joins. When the last owner lets go from
  // inside a task, that worker is detached instead of joined (a thread cannot
  // join itself) and drains the rest of the queue on its own.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task);  // any thread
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
  static void work(const std::shared_ptr<Queue>& q);
  std::shared_ptr<Queue> q_;
  unsigned max_threads_;
  std::vector<std::thread> threads_;  // grows under q_->mu until stopping
};

}  // namespace bm::framework
