// A mutex that is constant-initialised, for state in use before any
// constructor has run and after static destruction (the allocator's table
// of large blocks).
#pragma once

#include <mutex>

namespace parvela::platform {

#ifdef _WIN32
// The std::mutex of mingw-w64's threads has no constant initialiser; a slim
// reader/writer lock, one pointer that starts out null, has.
class StaticMutex {
 public:
  constexpr StaticMutex() = default;
  StaticMutex(const StaticMutex&) = delete;
  StaticMutex& operator=(const StaticMutex&) = delete;
  void lock();
  void unlock();

 private:
  void* lock_ = nullptr;
};
#else
using StaticMutex = std::mutex;
#endif

}  // namespace parvela::platform
