/*
 * Reads a scanner listing from JSON text, collects the PDF files under the configured folders, and
 * writes both kinds of list as JSON. The record declarations come first because the reading and
 * writing templates take their field lists from them. The folder listing gathers all folders into
 * one vector, then sorts it newest first and only then cuts it to the caller's limit.
 */
#include "app/records/listing_records.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "app/stores/recent.h"
#include "engine/syntax/strings.h"
#include "platform/system/files.h"

namespace parvela::app::json {

// The order here is the order of keys in the output and of positions in the array form, so moving
// a field changes both.
PV_RECORD(ScannerDevice, field("id", &ScannerDevice::id), field("name", &ScannerDevice::name),
          field("backend", &ScannerDevice::backend));

PV_RECORD(DmsFileEntry, field("path", &DmsFileEntry::path), field("name", &DmsFileEntry::name),
          field("folder", &DmsFileEntry::folder), field("modified", &DmsFileEntry::modified),
          field("size_bytes", &DmsFileEntry::size_bytes));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

// Only the last suffix counts: "scan.PDF" passes, "a.pdf.zip" does not, and a file named just
// ".pdf" has no extension at all.
bool has_pdf_extension(const fs::path& p) {
  const std::string ext = platform::utf8_path(p.extension());
  if (ext.size() != 4 || ext[0] != '.') return false;
  return engine::equals_ascii_nocase(ext, ".pdf");
}

// A time that cannot be read and a time before 1970 both give 0, which puts the file last in the
// newest-first order.
std::int64_t modified_seconds(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto t = entry.last_write_time(ec);
  if (ec) return 0;
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t)).time_since_epoch().count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Appends the PDFs under `folder` as found by the walk.
void walk_folder(const std::string& folder, std::vector<DmsFileEntry>& out) {
  std::error_code ec;
  // Links are followed like the folders they point at (sync clients link
  // folders in); the depth limit keeps a link loop from going on.
  fs::recursive_directory_iterator it(
      platform::path_from_utf8(folder),
      fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink, ec);
  // A folder that cannot be opened adds nothing, and the caller goes on to the next one.
  if (ec) return;
  const fs::recursive_directory_iterator end;
  // `out` is shared by all folders, so the cap covers them together and an early large folder can
  // use it up.
  while (it != end && out.size() < kMaxDmsCandidates) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      // Entries directly in `folder` have depth 0. With a limit of 2, the directory a/b/c is seen
      // at depth 2 but not entered. This must come before the increment, which is what would
      // descend.
      if (it.depth() >= kDmsMaxDepth) it.disable_recursion_pending();
    } else if (entry.is_regular_file(type_ec) && has_pdf_extension(entry.path())) {
      std::string name = platform::utf8_path(entry.path().filename());
      // Only the displayed name is replaced; the path keeps the file's real name.
      if (json::to_valid_utf8(name) != name) name = "document.pdf";
      std::error_code size_ec;
      const auto size = entry.file_size(size_ec);
      // A file whose size cannot be read is still listed, with size 0.
      out.push_back(DmsFileEntry{platform::utf8_path(entry.path()), std::move(name), folder, modified_seconds(entry),
                                 size_ec ? 0 : static_cast<std::uint64_t>(size)});
    }
    // Folders that cannot be opened are passed over by the iterator itself;
    // any other fault ends the walk of this folder only.
    it.increment(ec);
    if (ec) return;
  }
}

}  // namespace

std::expected<std::vector<ScannerDevice>, std::string> read_scanner_listing(std::string_view output) {
  const std::string_view text = engine::trim_if(output, engine::is_json_whitespace);
  // No output means no devices, not an error; it also makes the `front()` below valid.
  if (text.empty()) return std::vector<ScannerDevice>{};
  // A leading bracket is read as a list of devices, so a single device is accepted only in its
  // object form.
  if (text.front() == '[') {
    auto list = json::parse_text<std::vector<ScannerDevice>>(text);
    if (!list) return std::unexpected(list.error().display());
    return std::move(*list);
  }
  auto one = json::parse_text<ScannerDevice>(text);
  if (!one) return std::unexpected(one.error().display());
  return std::vector<ScannerDevice>{std::move(*one)};
}

std::vector<DmsFileEntry> list_dms_pdfs(const AppSettings& settings, std::uint64_t limit) {
  std::vector<DmsFileEntry> out;
  for (const auto& folder : settings.dms_folders) {
    if (is_blank(folder)) continue;
    walk_folder(folder, out);
  }
  // Files with equal times stay in the order the walk found them. Sorting before the cut keeps the
  // newest: times 5, 9, 7 with limit 2 leave 9 and 7.
  std::stable_sort(out.begin(), out.end(),
                   [](const DmsFileEntry& a, const DmsFileEntry& b) { return a.modified > b.modified; });
  // The cast cannot lose bits, because here `limit` is below `out.size()`.
  if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

json::Expected<std::string> to_json(const std::vector<ScannerDevice>& value, json::Style style) {
  return json::write(value, style);
}
json::Expected<std::string> to_json(const std::vector<DmsFileEntry>& value, json::Style style) {
  return json::write(value, style);
}

PV_NAMED_RECORD(ScannerDevice);
PV_NAMED_RECORD(DmsFileEntry);

}  // namespace parvela::app
