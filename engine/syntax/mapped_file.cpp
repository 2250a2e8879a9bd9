#include "engine/syntax/mapped_file.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/system/memory_map.h"

namespace parvela::engine {

namespace {

namespace sys = platform;

constexpr std::string_view kFilesLog = "parvela::engine::files";

PdfError read_error(const std::filesystem::path& path, std::error_code code) {
  PdfError error = PdfError::io(fmt::format("cannot read {}: {}", sys::utf8_path(path), code.message()));
  error.os_error = sys::errno_value(code);
  return error;
}

class MappedSource;

// Every live mapping, for the lookups by address and by file.
struct Registry {
  std::mutex lock;
  std::vector<MappedSource*> live;
};

// Never destroyed: the thread that copies may still wait on it at exit.
Registry& registry() {
  static Registry* const all = new Registry;
  return *all;
}

void copy_sources_of(sys::FileHandle file);

// One read-only mapping of a whole file, with the file it came from.
class MappedSource {
 public:
  MappedSource(sys::FileView view, sys::File file, const sys::FileInfo& opened, std::filesystem::path path)
      : view_(view), file_(std::move(file)), opened_(opened), path_(std::move(path)) {
    Registry& all = registry();
    std::lock_guard hold(all.lock);
    all.live.push_back(this);
    leased_ = take_lease();
  }
  ~MappedSource() {
    {
      Registry& all = registry();
      std::lock_guard hold(all.lock);
      std::erase(all.live, this);
      if (leased_) sys::drop_read_lease(file_.get(), lease_);
    }
    sys::unmap_file_view(view_);
  }
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;

  ByteSpan bytes() const { return {view_.data, view_.size}; }
  bool holds(ByteSpan bytes) const {
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(view_.data);
    return first >= begin && first - begin <= view_.size && bytes.size() <= view_.size - (first - begin);
  }
  sys::FileHandle fd() const { return file_.get(); }
  bool leased() const { return leased_; }
  const std::filesystem::path& path() const { return path_; }
  // The file, for a reader that takes over from a mapping without a lease.
  sys::File give_up_file() {
    Registry& all = registry();
    std::lock_guard hold(all.lock);
    return std::move(file_);
  }

  // Called with the registry locked.
  SourceState state() {
    // Copied before our own write: intact, whatever the file is now.
    if (state_ != SourceState::kUnchanged || detached_) return state_;
    if (sys::view_faulted(view_)) {
      lose("a read past its end");
    } else if (auto change = change_since_open()) {
      lose(*change);
    }
    return state_;
  }

  // Called with the registry locked, while the lease holds the writer back:
  // the file's bytes go into anonymous memory at the same addresses, then
  // the writer may go on.
  void copy_to_memory() {
    if (!leased_) return;
    const bool copied = sys::copy_view_to_memory(view_);
    // A lease held past the system's break time is taken away, and the
    // writer may have gone on before the copy: then it is not the file as
    // opened. Asked before the lease goes, after which the writer goes on.
    const auto change = change_since_open();
    sys::drop_read_lease(file_.get(), lease_);
    leased_ = false;
    if (!copied) {
      lose("no memory for a copy");
    } else if (sys::view_faulted(view_)) {
      lose("a read past its end");
    } else if (change) {
      lose(*change);
    } else {
      state_ = SourceState::kCopied;
      log::info(kFilesLog, fmt::format("{} is being written by another program; its {} bytes were copied first",
                                       sys::utf8_path(path_), view_.size));
    }
  }

  // Called with the registry locked, before this process writes into the
  // file itself (a save that keeps the file's links): the same copy in
  // place, and the lease given up so that our own write does not wait on
  // it. The document's bytes stay as they were read; the write is ours, not
  // a change to report. False when memory for a copy could not be had.
  bool detach() {
    if (state_ != SourceState::kUnchanged || detached_) return true;
    // A read that already faulted found the file shorter: its zeros are no
    // copy of it, and the loss is said as state() would.
    if (sys::view_faulted(view_)) {
      lose("a read past its end");
      return true;
    }
    if (!sys::copy_view_to_memory(view_)) return false;
    if (leased_) {
      sys::drop_read_lease(file_.get(), lease_);
      leased_ = false;
    }
    detached_ = true;
    return true;
  }
  bool maps(const sys::FileId& file) const { return opened_.id == file; }

  // Called with the registry locked.
  void release_pages(ByteSpan bytes) const {
    // Anonymous pages given back would read as zeros.
    if (state_ != SourceState::kUnchanged || detached_) return;
    sys::release_view_pages(view_, bytes.data(), bytes.size());
  }

 private:
  bool take_lease() {
    auto lease = sys::take_read_lease(file_.get());
    if (log::enabled(kFilesLog, log::Level::Debug)) {
      log::debug(kFilesLog, lease ? fmt::format("read lease on {}", sys::utf8_path(path_))
                                  : fmt::format("no read lease on {}: {}", sys::utf8_path(path_), lease.error()));
    }
    if (!lease) return false;
    lease_ = *lease;
    return true;
  }

  // What tells that the file is no longer as opened, if anything does.
  std::optional<std::string> change_since_open() const {
    auto now = sys::file_info(file_.get());
    if (!now) return fmt::format("it cannot be read: {}", now.error().message());
    if (now->size != opened_.size) return fmt::format("{} bytes instead of {}", now->size, opened_.size);
    if (now->modified_ns != opened_.modified_ns) return std::string("a new modification time");
    return std::nullopt;
  }

  void lose(std::string_view why) {
    state_ = SourceState::kLost;
    log::warn(kFilesLog, fmt::format("{} changed on disk while open ({}); its bytes were not copied",
                                     sys::utf8_path(path_), why));
  }

  sys::FileView view_;
  sys::File file_;
  sys::FileInfo opened_;
  std::filesystem::path path_;
  sys::FileHandle lease_ = sys::kNoFile;
  bool leased_ = false;
  bool detached_ = false;
  SourceState state_ = SourceState::kUnchanged;
};

void copy_sources_of(sys::FileHandle file) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  for (MappedSource* source : all.live) {
    if (source->fd() == file && source->leased()) source->copy_to_memory();
  }
}

MappedSource* find_source(ByteSpan bytes) {
  for (MappedSource* source : registry().live) {
    if (source->holds(bytes)) return source;
  }
  return nullptr;
}

// The fallback when no slot is free: the file read into memory.
Result<SharedBytes> read_into_memory(const sys::File& file, std::size_t size, const std::filesystem::path& path) {
  auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  auto got = sys::read_at(file.get(), buffer.get(), size, 0);
  if (!got) return std::unexpected(read_error(path, got.error()));
  if (*got != size) return std::unexpected(read_error(path, sys::input_output_error()));
  const ByteSpan view(buffer.get(), size);
  return SharedBytes{std::move(buffer), view};
}

}  // namespace

Result<SharedBytes> map_source_file(platform::FileHandle handle, std::uint64_t size,
                                    const std::filesystem::path& path, Unleased unleased) {
  sys::start_view_guard(copy_sources_of);
  sys::File file(handle);
  auto opened = sys::file_info(file.get());
  if (!opened) return std::unexpected(read_error(path, opened.error()));
  if (opened->size != size) {
    // The number itself, which the system's error codes may not know.
    PdfError error = read_error(path, std::error_code(sys::file_changed_error_number(), std::generic_category()));
    error.os_error = sys::file_changed_error_number();
    return std::unexpected(std::move(error));
  }
  auto view = sys::map_file_view(file.get(), static_cast<std::size_t>(size));
  if (!view) return std::unexpected(read_error(path, view.error()));
  if (view->data == nullptr) return read_into_memory(file, static_cast<std::size_t>(size), path);
  auto source = std::make_shared<MappedSource>(*view, std::move(file), *opened, path);
  if (!source->leased() && unleased == Unleased::kReadWhole) {
    // Without a lease nothing tells us in time that another program writes
    // the file (one may hold it open for writing already), and what it
    // writes would reach the reader: the file is read whole instead, as a
    // small one is.
    const sys::File whole = source->give_up_file();
    source.reset();
    return read_into_memory(whole, static_cast<std::size_t>(size), path);
  }
  const ByteSpan bytes = source->bytes();
  return SharedBytes{std::shared_ptr<const void>(std::move(source)), bytes};
}

SourceState source_state(ByteSpan bytes) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  MappedSource* source = find_source(bytes);
  return source ? source->state() : SourceState::kUnchanged;
}

PdfError source_changed_error(ByteSpan bytes) {
  std::string name = "the open file";
  {
    Registry& all = registry();
    std::lock_guard hold(all.lock);
    if (MappedSource* source = find_source(bytes)) name = sys::utf8_path(source->path().filename());
  }
  PdfError error = PdfError::io(fmt::format(
      "The file changed on disk: {} was rewritten by another program while it was open, and the parts of the "
      "document still read from it are gone",
      name));
  error.os_error = sys::file_changed_error_number();
  return error;
}

void release_mapped_pages(ByteSpan bytes) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  if (const MappedSource* source = find_source(bytes)) source->release_pages(bytes);
}

bool detach_file_mappings(const platform::FileId& file) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  bool copied = true;
  for (MappedSource* source : all.live) {
    if (source->maps(file)) copied = source->detach() && copied;
  }
  return copied;
}

}  // namespace parvela::engine
