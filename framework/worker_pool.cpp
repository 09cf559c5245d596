#include "framework/worker_pool.hpp"

#include <algorithm>

namespace bm::framework {

WorkerPool::Lane::Lane(unsigned max) : q(std::make_shared<Queue>()), max_threads(std::max(max, 1u)) {}

void WorkerPool::Lane::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(q->mu);
    q->tasks.push_back(std::move(task));
    // Once stopping, the workers already there drain the queue (a task
    // spawned then comes from one of them).
    if (!q->stopping && q->tasks.size() > q->idle && threads.size() < max_threads)
      threads.emplace_back([shared = q] { work(shared); });
  }
  q->cv.notify_one();
}

void WorkerPool::Lane::stop() {
  {
    // From here on no thread is added, so the list can be walked unlocked.
    std::lock_guard lock(q->mu);
    q->stopping = true;
  }
  q->cv.notify_all();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    if (t.get_id() == self) t.detach();
    else t.join();
  }
}

bool WorkerPool::Lane::owns_current_thread() const {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(q->mu);
  return std::any_of(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

WorkerPool::WorkerPool(unsigned max_threads, unsigned max_waiting_threads)
    : quick_(max_threads), waiting_(max_waiting_threads) {}

WorkerPool::~WorkerPool() {
  waiting_.stop();
  quick_.stop();
}

bool WorkerPool::on_worker_thread() const { return quick_.owns_current_thread() || waiting_.owns_current_thread(); }

void WorkerPool::spawn(std::function<void()> task) { quick_.spawn(std::move(task)); }
void WorkerPool::spawn_waiting(std::function<void()> task) { waiting_.spawn(std::move(task)); }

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
