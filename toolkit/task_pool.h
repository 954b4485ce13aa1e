// A fixed number of worker threads taking tasks from one queue. Submit may be called from any
// thread; the destructor finishes the queued tasks and joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace t35 {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the task cannot be queued (the pool is shut down, or memory ran out); the task
  // is then not run.
  bool Submit(std::function<void()> task);
  // Refuses new tasks; the queued ones still run. Waits for the workers to end.
  void Shutdown();

  std::size_t thread_count() const { return threads_.size(); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::thread> threads_;         // fixed after construction; joined by Shutdown
  std::once_flag joined_;
};

}  // namespace t35
