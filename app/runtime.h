// The asynchronous runtime of the command layer: one serial thread on which
// the synchronous command bodies run in call order, a pool for the task
// commands, and a pool for the blocking work that tasks wait on. Separate
// pools keep a task that waits for blocking work from starving the pool that
// would run it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parvela::app {

class ThreadPool {
 public:
  // Which queued job a free thread takes: the oldest, or the newest, for
  // requests where the latest one is what somebody is waiting to see.
  enum class Order : std::uint8_t { kOldestFirst, kNewestFirst };

  // `niceness` above 0 runs the pool's threads at a lower scheduling
  // priority, so that they yield the cores to the other pools' work.
  explicit ThreadPool(std::size_t threads, Order order = Order::kOldestFirst, int niceness = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job`. An exception that escapes a job is logged and swallowed;
  // jobs that can fail must report their failure themselves.
  void post(std::function<void()> job);
  // Waits until no job is queued or running; false on timeout.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  void worker(int niceness);

  const Order order_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  Runtime();

  ThreadPool& serial() { return serial_; }
  ThreadPool& tasks() { return tasks_; }
  // The images of the pages on view (the main view and the comparison):
  // a pool of their own, so that they never queue behind tasks that wait
  // on the network or on a save, newest first, so that the page the reader
  // turned to comes before the pages turned past.
  ThreadPool& pages() { return pages_; }
  ThreadPool& blocking() { return blocking_; }
  // Background saves. One thread is enough, as only one save runs at a
  // time; keeping them off the blocking pool means a save never queues
  // behind tasks that are waiting for it to end.
  ThreadPool& saves() { return saves_; }
  // Page thumbnails, rendered on this pool's own threads: they never queue
  // behind the main view's renders on the blocking pool, and the main
  // view's renders never queue behind them. Newest first, as the rows in
  // view are the latest asked for, and at a lower priority, so that a
  // column of thumbnails does not take the cores the page on view needs.
  ThreadPool& thumbnails() { return thumbnails_; }

  // Runs `work` on the blocking pool and waits for it. An exception inside
  // becomes the text of a failed task, returned as the error.
  std::expected<void, std::string> run_blocking(std::function<void()> work);

  // Waits (bounded) until every pool is idle; false on timeout.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  ThreadPool serial_;
  ThreadPool tasks_;
  ThreadPool blocking_;
  // After the blocking pool, so that it ends first: its jobs wait on the
  // blocking pool.
  ThreadPool pages_;
  ThreadPool saves_;
  ThreadPool thumbnails_;
};

// The text of a background task that ended with an exception.
std::string failed_task_text(std::string_view reason);

}  // namespace parvela::app
