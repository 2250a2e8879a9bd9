#include "app/runtime.h"

#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/this_process.h"

namespace parvela::app {

namespace {

constexpr std::string_view kRuntimeLog = "parvela::app::runtime";

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::string failed_task_text(std::string_view reason) { return fmt::format("task failed: {}", reason); }

ThreadPool::ThreadPool(std::size_t threads, Order order, int niceness) : order_(order) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this, niceness] { worker(niceness); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool ThreadPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::worker(int niceness) {
  // The niceness of this thread alone; a failure leaves it at the
  // program's priority, which is only slower for the others.
  if (niceness != 0 && !platform::lower_thread_priority(niceness))
    log::debug(kRuntimeLog, "a pool thread keeps the program's priority");
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued jobs still run when the pool is being torn down, so a save
      // that was accepted is not dropped.
      if (queue_.empty()) return;
      if (order_ == Order::kNewestFirst) {
        job = std::move(queue_.back());
        queue_.pop_back();
      } else {
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      ++running_;
    }
    try {
      job();
    } catch (...) {
      log::error(kRuntimeLog, failed_task_text(current_exception_text()));
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

// Two thumbnail threads: a column of small pages fills quickly without
// taking the cores the main view renders on.
constexpr std::size_t kThumbnailThreads = 2;
constexpr int kThumbnailNiceness = 10;
// The page images wait on the blocking pool, whose four threads draw them.
constexpr std::size_t kPageThreads = 4;

Runtime::Runtime()
    : serial_(1),
      tasks_(4),
      blocking_(4),
      pages_(kPageThreads, ThreadPool::Order::kNewestFirst),
      saves_(1),
      thumbnails_(kThumbnailThreads, ThreadPool::Order::kNewestFirst, kThumbnailNiceness) {}

std::expected<void, std::string> Runtime::run_blocking(std::function<void()> work) {
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = done->get_future();
  blocking_.post([work = std::move(work), done] {
    try {
      work();
      done->set_value({});
    } catch (...) {
      done->set_value(std::unexpected(failed_task_text(current_exception_text())));
    }
  });
  return result.get();
}

bool Runtime::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  ThreadPool* pools[] = {&serial_, &tasks_, &pages_, &blocking_, &saves_, &thumbnails_};
  // A job on one pool can queue work on another, so go round until all of
  // them are idle at once.
  for (int round = 0; round < 8; ++round) {
    for (ThreadPool* pool : pools) {
      if (!pool->wait_idle(left())) return false;
    }
    bool all_idle = true;
    for (ThreadPool* pool : pools) all_idle = all_idle && pool->wait_idle(std::chrono::milliseconds(0));
    if (all_idle) return true;
  }
  return false;
}

}  // namespace parvela::app
