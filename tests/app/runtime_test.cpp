// The runtime's pools: the order in which a free thread takes queued jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app/runtime.h"

namespace parvela::app {
namespace {

using namespace std::chrono_literals;

// The jobs queued behind a busy thread, in the order the thread took them.
std::vector<int> order_taken(ThreadPool::Order order) {
  ThreadPool pool(1, order);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  pool.post([opened] { opened.wait(); });
  std::mutex mutex;
  std::vector<int> taken;
  for (int i = 1; i <= 4; ++i) {
    pool.post([&, i] {
      std::lock_guard lock(mutex);
      taken.push_back(i);
    });
  }
  gate.set_value();
  EXPECT_TRUE(pool.wait_idle(60s));
  return taken;
}

TEST(ThreadPool, TakesTheOldestOrTheNewestQueuedJobFirst) {
  EXPECT_EQ(order_taken(ThreadPool::Order::kOldestFirst), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(order_taken(ThreadPool::Order::kNewestFirst), (std::vector<int>{4, 3, 2, 1}));
}

}  // namespace
}  // namespace parvela::app
