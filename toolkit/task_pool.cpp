/*
 * Workers started by the constructor sleep on one condition variable, take tasks in queue order
 * and, after Shutdown, drain the queue before ending.
 */
#include "toolkit/task_pool.h"

#include <new>

namespace t35 {

TaskPool::TaskPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TaskPool::~TaskPool() { Shutdown(); }

bool TaskPool::Submit(std::function<void()> task) {
  try {
    std::lock_guard lock(mu_);
    if (stopping_ || threads_.empty()) return false;
    queue_.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return false;
  }
  wake_.notify_one();
  return true;
}

void TaskPool::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Lets the destructor follow an explicit Shutdown without joining twice. A task must not call
  // Shutdown, as its worker would join itself.
  std::call_once(joined_, [this] {
    for (std::thread& t : threads_) t.join();
  });
}

void TaskPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, so a task may call Submit.
    task();
  }
}

}  // namespace t35
