#include "framework/worker_pool.hpp"

#include <algorithm>

namespace bm::framework {

WorkerPool::WorkerPool(unsigned max_threads) : q_(std::make_shared<Queue>()), max_threads_(std::max(max_threads, 1u)) {}

WorkerPool::~WorkerPool() {
  {
    // From here on no thread is added, so the list can be walked unlocked.
    std::lock_guard lock(q_->mu);
    q_->stopping = true;
  }
  q_->cv.notify_all();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    if (t.get_id() == self)
      t.detach();
    else
      t.join();
  }
}

bool WorkerPool::on_worker_thread() const {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(q_->mu);
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(q_->mu);
    q_->tasks.push_back(std::move(task));
    // Once stopping, the workers already there drain the queue (a task
    // spawned then comes from one of them).
    if (!q_->stopping && q_->tasks.size() > q_->idle && threads_.size() < max_threads_)
      threads_.emplace_back([q = q_] { work(q); });
  }
  q_->cv.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& q) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(q->mu);
      ++q->idle;
      q->cv.wait(lock, [&] { return q->stopping || !q->tasks.empty(); });
      --q->idle;
      if (q->tasks.empty()) return;  // stopping and drained
      task = std::move(q->tasks.front());
      q->tasks.pop_front();
    }
    task();
    // The task's captures (perhaps the last handle to the application, and so
    // this pool) go here, still outside the lock.
    task = nullptr;
  }
}

}  // namespace bm::framework
