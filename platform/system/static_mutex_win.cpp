#include "platform/system/static_mutex.h"

#include <windows.h>

namespace parvela::platform {

namespace {
// The lock is the one pointer SRWLOCK holds, null when free.
static_assert(sizeof(SRWLOCK) == sizeof(void*));
PSRWLOCK srw(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }
}  // namespace

void StaticMutex::lock() { ::AcquireSRWLockExclusive(srw(lock_)); }
void StaticMutex::unlock() { ::ReleaseSRWLockExclusive(srw(lock_)); }

}  // namespace parvela::platform
