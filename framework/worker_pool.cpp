#include "framework/worker_pool.hpp"

#include <algorithm>

namespace bm::app {

WorkerPool::WorkerPool(unsigned threads) : q_(std::make_shared<Queue>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([q = q_] { work(q); });
}

WorkerPool::~WorkerPool() {
  {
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
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(q_->mu);
    q_->tasks.push_back(std::move(task));
  }
  q_->cv.notify_one();
}

void WorkerPool::work(const std::shared_ptr<Queue>& q) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(q->mu);
      q->cv.wait(lock, [&] { return q->stopping || !q->tasks.empty(); });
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

}  // namespace bm::app
