#include "engine/syntax/file_io.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/system/files.h"

namespace parvela::engine {

namespace {

namespace sys = platform;

constexpr std::string_view kFilesLog = "parvela::engine::files";

void log_transfer(const char* verb, const std::filesystem::path& path, std::size_t size) {
  if (log::enabled(kFilesLog, log::Level::Debug)) {
    log::debug(kFilesLog, fmt::format("{} {} ({} bytes)", verb, sys::utf8_path(path), size));
  }
}

constexpr int kTempNameAttempts = 16;
constexpr std::size_t kTempSuffixLength = 10;
constexpr std::string_view kTempMarker = ".tmp-";

class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "parvela-file"; }
  std::string message(int) const override { return "Not a regular file"; }
};

PdfError system_error(const std::string& what, const std::filesystem::path& path, std::error_code code) {
  PdfError error = PdfError::io(what + " " + sys::utf8_path(path) + ": " + code.message());
  error.os_error = sys::errno_value(code);
  return error;
}

std::string random_suffix() {
  std::random_device device;
  std::mt19937_64 rng{(std::uint64_t{device()} << 32) | device()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) s.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return s;
}

std::string temp_prefix(const std::filesystem::path& target) {
  return "." + sys::utf8_path(target.filename()) + std::string(kTempMarker);
}

bool is_temp_suffix(std::string_view s) {
  return s.size() == kTempSuffixLength &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool before_process_start(std::int64_t modified_ns) { return modified_ns < sys::process_start_ns(); }

// Reads a file of `size` bytes into `buffer` (room for size + 1), the head
// checked first when `options` asks; the number of bytes read. The byte
// past `size` tells that the file grew while it was read.
Result<std::size_t> read_whole(sys::FileHandle file, std::uint8_t* buffer, std::size_t size,
                               const ReadOptions& options, const std::filesystem::path& path) {
  std::size_t have = 0;
  if (options.check_head) {
    auto n = sys::read_some(file, buffer, std::min<std::size_t>(options.head_bytes, size));
    if (!n) return std::unexpected(system_error("cannot read", path, n.error()));
    have = *n;
    if (auto head = options.check_head(ByteSpan(buffer, have)); !head) return std::unexpected(std::move(head).error());
  }
  auto n = sys::read_some(file, buffer + have, size + 1 - have);
  if (!n) return std::unexpected(system_error("cannot read", path, n.error()));
  const std::size_t total = have + *n;
  if (total > size) {
    return std::unexpected(
        PdfError::io("cannot read " + sys::utf8_path(path) + ": the file grew while it was read"));
  }
  return total;
}

}  // namespace

std::error_code not_regular_file_error() {
  static const FileErrorCategory category;
  return std::error_code(1, category);
}

Result<Bytes> read_file(const std::filesystem::path& path, const ReadOptions& options) {
  auto file = sys::open_for_reading(path);
  if (!file) return std::unexpected(system_error("cannot open", path, file.error()));
  auto info = sys::file_info(file->get());
  if (!info) return std::unexpected(system_error("cannot read", path, info.error()));
  if (info->kind != sys::FileKind::kRegular) {
    return std::unexpected(PdfError::io("Not a regular file: " + sys::utf8_path(path)));
  }
  const std::uint64_t size = info->size;
  if (size > options.max_bytes) {
    return std::unexpected(PdfError::io("File too large: " + sys::utf8_path(path) + " has " + std::to_string(size) +
                                        " bytes, the limit is " + std::to_string(options.max_bytes)));
  }
  // One byte past the size the file had tells that it grew while read.
  Bytes out(static_cast<std::size_t>(size) + 1);
  PV_TRY(n, read_whole(file->get(), out.data(), static_cast<std::size_t>(size), options, path));
  out.resize(n);
  log_transfer("read", path, out.size());
  return out;
}

Result<SharedBytes> read_file_shared(const std::filesystem::path& path, const ReadOptions& options) {
  auto file = sys::open_for_reading(path);
  if (!file) return std::unexpected(system_error("cannot open", path, file.error()));
  auto info = sys::file_info(file->get());
  if (!info) return std::unexpected(system_error("cannot read", path, info.error()));
  const std::uint64_t size = info->size;
  if (info->kind != sys::FileKind::kRegular || size > options.max_bytes) {
    // read_file gives these files their usual errors.
    auto bytes = read_file(path, options);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto owned = std::make_shared<const Bytes>(std::move(*bytes));
    ByteSpan view = *owned;
    return SharedBytes{std::move(owned), view};
  }
  if (size < kMapFileBytes) {
    // read_file's steps into a buffer that is not cleared first: every byte
    // of it is read over.
    const auto capacity = static_cast<std::size_t>(size) + 1;
    auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
    PV_TRY(n, read_whole(file->get(), buffer.get(), static_cast<std::size_t>(size), options, path));
    const ByteSpan view(buffer.get(), n);
    log_transfer("read", path, view.size());
    return SharedBytes{std::move(buffer), view};
  }
  PV_TRY(mapped, map_source_file(file->release(), size, path));
  if (options.check_head) {
    const ByteSpan head = mapped.bytes.first(std::min<std::size_t>(options.head_bytes, mapped.bytes.size()));
    if (auto checked = options.check_head(head); !checked) return std::unexpected(std::move(checked).error());
  }
  log_transfer("mapped", path, mapped.bytes.size());
  return mapped;
}

std::expected<std::filesystem::path, std::error_code> resolve_write_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    auto info = sys::path_info(current, false);
    if (!info || info->kind != sys::FileKind::kLink) return current;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(sys::too_many_links_error());
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = temp_prefix(path);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::size_t removed = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = sys::utf8_path(it->path().filename());
    if (!name.starts_with(prefix) || !is_temp_suffix(std::string_view(name).substr(prefix.size()))) continue;
    auto info = sys::path_info(it->path(), false);
    if (!info || info->kind != sys::FileKind::kRegular) continue;
    if (!before_process_start(info->modified_ns)) continue;
    if (!sys::remove_file(it->path())) ++removed;
  }
  return removed;
}

namespace {

// FNV-1a: a change detector, not a defence against someone who wants a
// match; that someone could as well wait for our save.
std::uint64_t fold_digest(std::uint64_t digest, ByteSpan bytes) {
  for (std::uint8_t b : bytes) digest = (digest ^ b) * 0x100000001b3ull;
  return digest;
}

constexpr std::uint64_t kDigestSeed = 0xcbf29ce484222325ull;

std::uint64_t edges_digest(ByteSpan content) {
  const std::size_t edge = std::min(content.size(), kIdentityEdgeBytes);
  return fold_digest(fold_digest(kDigestSeed, content.first(edge)), content.last(edge));
}

FileIdentity identity_of_info(const sys::FileInfo& info) {
  FileIdentity id;
  id.device = info.id.device;
  id.inode = info.id.index;
  id.size = info.size;
  id.modified_ns = info.modified_ns;
  return id;
}

// The identity of an open file, its edges read from it.
std::expected<FileIdentity, std::error_code> identity_of_file(sys::FileHandle file) {
  auto info = sys::file_info(file);
  if (!info) return std::unexpected(info.error());
  FileIdentity id = identity_of_info(*info);
  const std::size_t edge = static_cast<std::size_t>(std::min<std::uint64_t>(id.size, kIdentityEdgeBytes));
  std::vector<std::uint8_t> head(edge), tail(edge);
  if (auto got = sys::read_at(file, head.data(), edge, 0); !got) return std::unexpected(got.error());
  if (auto got = sys::read_at(file, tail.data(), edge, id.size - edge); !got) return std::unexpected(got.error());
  id.edges = fold_digest(fold_digest(kDigestSeed, head), tail);
  return id;
}

}  // namespace

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  auto file = sys::open_for_reading(path);
  if (!file) return std::unexpected(system_error("cannot open", path, file.error()));
  auto id = identity_of_file(file->get());
  if (!id) return std::unexpected(system_error("cannot read", path, id.error()));
  return *id;
}

Result<FileIdentity> file_identity(const std::filesystem::path& path, ByteSpan content) {
  auto info = sys::path_info(path, true);
  if (!info) return std::unexpected(system_error("cannot read", path, info.error()));
  FileIdentity id = identity_of_info(*info);
  id.edges = edges_digest(content);
  return id;
}

namespace {

struct WriteFailure {
  WriteFailure(const char* w, std::error_code c, ReplaceRefusal r = ReplaceRefusal::kNone, std::string d = {})
      : what(w), code(c), refusal(r), detail(std::move(d)) {}
  const char* what;
  std::error_code code;
  ReplaceRefusal refusal = ReplaceRefusal::kNone;
  // What the text names in place of the path written: the folder.
  std::filesystem::path where;
  // The text in place of the code's.
  std::string detail;
};

// The target as it is before the write, when it exists. Refuses to put a
// regular file in the place of a device, FIFO, socket or folder: renaming
// over /dev/null or a FIFO would replace it.
std::expected<std::optional<sys::FileInfo>, WriteFailure> inspect_target(const std::filesystem::path& target) {
  auto info = sys::path_info(target, false);
  if (!info) {
    if (sys::is_not_found(info.error())) return std::optional<sys::FileInfo>{};
    return std::unexpected(WriteFailure{"cannot write", info.error()});
  }
  if (info->kind != sys::FileKind::kRegular) {
    return std::unexpected(WriteFailure{"cannot replace", not_regular_file_error()});
  }
  return *info;
}

// Whether the file at `target` is still the one `expect` describes; a file
// that is gone counts as unchanged, there being nothing to overwrite.
std::optional<WriteFailure> check_unchanged(const std::filesystem::path& target, const FileIdentity& expect) {
  auto file = sys::open_for_reading(target);
  if (!file) {
    if (sys::is_not_found(file.error())) return std::nullopt;
    return WriteFailure{"cannot write", file.error()};
  }
  auto now = identity_of_file(file->get());
  if (!now) return WriteFailure{"cannot write", now.error()};
  if (*now == expect) return std::nullopt;
  return WriteFailure{"cannot replace", std::make_error_code(std::errc::operation_canceled),
                      ReplaceRefusal::kChangedOnDisk,
                      "the file was changed by another program since it was opened"};
}

// A crash right after the rename could otherwise lose the new name.
void sync_folder(const std::filesystem::path& dir) {
  if (auto folder = sys::open_folder(dir)) sys::flush_file(folder->get());
}

WriteFailure io_failure(const char* what, std::error_code code) {
  WriteFailure failure{what, code};
  // The limit is the process's (ulimit -f), not the disk's: say so.
  if (sys::errno_value(code) == EFBIG) failure.detail = "File too large: over the file size limit set for this program";
  return failure;
}

std::optional<WriteFailure> write_all(sys::FileHandle file, ByteSpan bytes) {
  if (auto failed = sys::write_all(file, bytes)) return io_failure("cannot write", failed);
  return std::nullopt;
}

std::optional<WriteFailure> flush_file(sys::FileHandle file) {
  if (auto failed = sys::flush_file(file)) return io_failure("cannot flush", failed);
  return std::nullopt;
}

// Removes the temporary file on every way out but the one that keeps it.
class TempFile {
 public:
  TempFile(std::filesystem::path path, sys::File file) : path_(std::move(path)), file_(std::move(file)) {}
  ~TempFile() {
    // Closed first: Windows removes no file that is still open.
    file_.close();
    if (!path_.empty()) sys::remove_file(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  sys::FileHandle fd() const { return file_.get(); }
  std::error_code close() { return file_.close(); }
  // The file is no longer ours to remove: renamed, or kept on purpose.
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
  sys::File file_;
};

std::expected<std::unique_ptr<TempFile>, WriteFailure> create_temp(const std::filesystem::path& target,
                                                                   const std::filesystem::path& dir, unsigned mode) {
  std::error_code last;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::filesystem::path temp = dir / sys::path_from_utf8(temp_prefix(target) + random_suffix());
    auto file = sys::create_new_file(temp, mode);
    if (file) return std::make_unique<TempFile>(std::move(temp), std::move(*file));
    last = file.error();
    if (!sys::is_already_there(last)) return std::unexpected(io_failure("cannot write", last));
  }
  return std::unexpected(io_failure("cannot write", last));
}

// The original was overwritten in part: the temporary file, the only
// complete copy, stays, under a name that the clean-up of interrupted
// writes does not take for one of its own.
void keep_complete_copy(const std::filesystem::path& target, TempFile& temp, WriteFailure& failure) {
  std::filesystem::path kept = temp.path();
  const std::filesystem::path named =
      target.parent_path() / sys::path_from_utf8(sys::utf8_path(target.filename()) + ".complete-" + random_suffix());
  if (!sys::rename_file(temp.path(), named)) kept = named;
  failure.detail =
      failure.code.message() + "; the file is incomplete, its complete new content is in " + sys::utf8_path(kept);
  temp.keep();
}

// Copies the complete temporary file into the original, which keeps its
// inode and with it its links, owner, group and mode. Room for the new size
// is claimed first, so that a full disk or a size limit fails before a byte
// of the original is overwritten. A failure after that leaves the original
// incomplete; the temporary file then stays, named in the error, since it
// holds the only complete copy.
std::optional<WriteFailure> copy_into_original(const std::filesystem::path& target, const sys::FileInfo& original,
                                               TempFile& temp, std::uint64_t size) {
  // Whatever this process maps of the file must not see it change; its
  // lease goes first, or our own open for writing would break it.
  if (!detach_file_mappings(original.id)) return io_failure("cannot write", sys::no_memory_error());
  auto out = sys::open_for_writing(target);
  if (!out) return io_failure("cannot write", out.error());
  auto st = sys::file_info(out->get());
  if (!st) return io_failure("cannot write", st.error());
  if (st->id != original.id)
    return WriteFailure{"cannot replace", std::make_error_code(std::errc::operation_canceled),
                        ReplaceRefusal::kChangedOnDisk, "the file was replaced while it was being saved"};
  // Room claimed for a write that then fails before its first byte is
  // given back: the original keeps its length as well as its bytes.
  const auto restore_length = [&] { [[maybe_unused]] const auto cut = sys::set_file_size(out->get(), st->size); };
  if (size > st->size) {
    if (auto claimed = sys::reserve_file_space(out->get(), size)) {
      restore_length();
      return io_failure("cannot write", claimed);
    }
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t done = 0;
  std::optional<WriteFailure> failed;
  while (!failed && done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const auto got = sys::read_at(temp.fd(), buffer.data(), want, done);
    if (!got || *got != want) {
      failed = io_failure("cannot read", got ? sys::input_output_error() : got.error());
      break;
    }
    std::size_t put = 0;
    if (auto wrote = sys::write_at(out->get(), ByteSpan(buffer.data(), want), done, put)) {
      failed = io_failure("cannot write", wrote);
    }
    done += put;
  }
  if (!failed) {
    if (auto cut = sys::set_file_size(out->get(), size)) failed = io_failure("cannot write", cut);
  }
  if (!failed) failed = flush_file(out->get());
  if (!failed) {
    if (auto closed = out->close()) failed = io_failure("cannot write", closed);
  }
  if (failed && done > 0) keep_complete_copy(target, temp, *failed);
  if (failed && done == 0 && out->is_open()) restore_length();
  return failed;
}

// Writes the temporary file's content into the open file.
using FillFile = std::function<std::optional<WriteFailure>(sys::FileHandle file)>;

// The refusals of a write to an existing file, when the temporary file
// could not be made or before it is filled. A writable file in a folder
// that cannot be written is the folder's fault, and the text says so.
WriteFailure temp_failure(WriteFailure failure, const std::filesystem::path& target,
                          const std::optional<sys::FileInfo>& original, const std::filesystem::path& dir) {
  if (original && sys::is_access_refused(failure.code) && !sys::is_read_only(target, *original)) {
    failure.what = "cannot write in the folder";
    failure.where = dir;
  }
  return failure;
}

WriteFailure read_only_failure() {
  return WriteFailure{"cannot replace", std::make_error_code(std::errc::permission_denied), ReplaceRefusal::kReadOnly,
                      "the file is read-only"};
}

// Puts the complete temporary file in the place of the target: renamed over
// it, or, where the rename would lose the original's links, owner or group,
// copied into it.
std::optional<WriteFailure> put_in_place(TempFile& temp, const std::filesystem::path& target,
                                         const std::optional<sys::FileInfo>& original, bool keep_owner,
                                         std::uint64_t size) {
  const bool in_place = original && keep_owner && (original->links > 1 || !sys::take_owner(temp.fd(), *original));
  if (in_place) {
    if (auto failed = copy_into_original(target, *original, temp, size)) return failed;
    return std::nullopt;
  }
  if (auto closed = temp.close()) return io_failure("cannot write", closed);
  // Where the system will not replace a file with a view of it mapped, this
  // process's own views of it become private copies first (at the same
  // addresses, so documents read on); the system keeps others' writers out
  // while a document maps the file.
  if (original && sys::mapped_files_block_replace() && !detach_file_mappings(original->id)) {
    return io_failure("cannot write", sys::no_memory_error());
  }
  if (auto replaced = sys::replace_file(temp.path(), target)) return io_failure("cannot replace", replaced);
  temp.keep();
  return std::nullopt;
}

// Shared by every form: `mode` empty keeps the permissions, owner, group and
// links of the file being replaced. The identity of the file written.
std::expected<FileIdentity, WriteFailure> write_atomic(const std::filesystem::path& path, const FillFile& fill,
                                                       std::optional<std::filesystem::perms> mode,
                                                       const ReplaceOptions& options) {
  auto resolved = resolve_write_target(path);
  if (!resolved) return std::unexpected(WriteFailure{"cannot write", resolved.error()});
  const std::filesystem::path& target = *resolved;
  auto original = inspect_target(target);
  if (!original) return std::unexpected(original.error());
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (*original && options.expect) {
    if (auto changed = check_unchanged(target, *options.expect)) return std::unexpected(*changed);
  }
  remove_stale_temporaries(target);

  const unsigned create_mode = mode ? static_cast<unsigned>(*mode) : 0644;
  auto made = create_temp(target, dir, create_mode);
  if (!made) return std::unexpected(temp_failure(made.error(), target, *original, dir));
  TempFile& temp = **made;
  if (*original && sys::is_read_only(target, **original)) return std::unexpected(read_only_failure());

  // The umask may have taken bits away: set exactly what was asked, or what
  // the replaced file had.
  if (mode) {
    sys::set_file_mode(temp.fd(), create_mode);
  } else if (*original) {
    sys::set_file_mode(temp.fd(), (*original)->mode);
  }

  if (auto failed = fill(temp.fd())) return std::unexpected(*failed);
  if (auto failed = flush_file(temp.fd())) return std::unexpected(*failed);
  auto written = identity_of_file(temp.fd());
  if (!written) return std::unexpected(WriteFailure{"cannot write", written.error()});
  if (*original && options.expect) {
    if (auto changed = check_unchanged(target, *options.expect)) return std::unexpected(*changed);
  }
  if (auto failed = put_in_place(temp, target, *original, !mode, written->size)) return std::unexpected(*failed);
  sync_folder(dir);
  // Copied into the original, the file is the original's inode, with the
  // time of the copy.
  if (auto now = file_identity(target); now && now->inode != written->inode) return *now;
  return *written;
}

PdfError write_error(const std::filesystem::path& path, const WriteFailure& failure) {
  const std::filesystem::path& named = failure.where.empty() ? path : failure.where;
  const std::string reason = failure.detail.empty() ? failure.code.message() : failure.detail;
  PdfError error = PdfError::io(std::string(failure.what) + " " + sys::utf8_path(named) + ": " + reason);
  error.os_error = sys::errno_of(failure.code);
  return error;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes) {
  auto written = write_atomic(path, [bytes](sys::FileHandle fd) { return write_all(fd, bytes); }, std::nullopt, {});
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(write_error(path, written.error()));
}

std::expected<FileIdentity, ReplaceError> replace_file_streamed(
    const std::filesystem::path& path, const std::function<Result<void>(const ByteSink&)>& produce,
    const ReplaceOptions& options) {
  std::optional<PdfError> produce_error;
  std::size_t total = 0;
  auto fill = [&](sys::FileHandle fd) -> std::optional<WriteFailure> {
    std::optional<WriteFailure> failed;
    const ByteSink sink = [&](ByteSpan piece) -> Result<void> {
      if (!failed) failed = write_all(fd, piece);
      if (failed) return std::unexpected(write_error(path, *failed));
      total += piece.size();
      return {};
    };
    auto made = produce(sink);
    if (failed) return failed;
    if (!made) {
      produce_error = std::move(made).error();
      // Any failure removes the temporary file; the caller sees the
      // producer's own error below.
      return WriteFailure{"cannot write", std::make_error_code(std::errc::operation_canceled)};
    }
    return std::nullopt;
  };
  auto written = write_atomic(path, fill, std::nullopt, options);
  if (produce_error) return std::unexpected(ReplaceError{std::move(*produce_error)});
  if (!written) return std::unexpected(ReplaceError{write_error(path, written.error()), written.error().refusal});
  log_transfer("wrote", path, total);
  return *written;
}

Result<void> write_file_atomic_streamed(const std::filesystem::path& path,
                                        const std::function<Result<void>(const ByteSink&)>& produce) {
  auto written = replace_file_streamed(path, produce, {});
  if (!written) return std::unexpected(std::move(written).error().error);
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode) {
  auto written = write_atomic(path, [bytes](sys::FileHandle fd) { return write_all(fd, bytes); }, mode, {});
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(written.error().code);
}

}  // namespace parvela::engine
