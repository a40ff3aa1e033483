#pragma once
// A fixed set of worker threads for the background commands.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatcher.h"

namespace tl2 {

class WorkerPool final : public TaskRunner {
 public:
  explicit WorkerPool(unsigned threads);
  // Waits for running tasks; queued tasks that have not started are dropped.
  ~WorkerPool() override;

  void run(std::function<void()> task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tl2
