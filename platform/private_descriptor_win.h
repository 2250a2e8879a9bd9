// A security descriptor that lets the current user alone reach a folder
// and what it will hold, as the Linux build's mode 0700 does; the entries
// the parent folder would pass on are cut off. Built on Windows only.
#pragma once

#include <windows.h>

namespace parvela::platform {

class PrivateDescriptor {
 public:
  PrivateDescriptor();
  ~PrivateDescriptor();
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;

  // Null when the user's identity could not be read: callers refuse to
  // make the folder rather than make one others may read.
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace parvela::platform
