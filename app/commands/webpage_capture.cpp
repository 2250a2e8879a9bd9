/*
 * Turns what a user typed into a URL, has a headless browser print it and saves the bytes as a PDF
 * file. The target is settled first because its name source also feeds the default file name; the
 * output path comes next, with its folder created, and only then does the browser run. Each stage
 * hands back its error at once, so a bad address or folder ends the capture before a browser is
 * started. No state is kept between calls.
 */
#include "app/commands/webpage_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/lib/shell_helpers.h"
#include "app/services/headless_browser.h"
#include "engine/syntax/strings.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

// In bytes: a longer last segment is left out of the name, which is then made from the first
// segment alone.
constexpr std::size_t kMaxPairedSegment = 40;

// `prefix` must not be empty: every text starts with an empty prefix, so the loop would never end.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The number of bytes of the UTF-8 sequence that `lead` begins.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The extension test ignores case, so "a.PDF" stays as given, while "a.html" becomes "a.pdf" and
// "a" gains the extension. A bare file name has no parent, so no folder is created and `ec` stays
// clear.
CommandResult<fs::path> given_output(const std::string& text) {
  fs::path out = platform::path_from_utf8(text);
  const std::string ext = engine::ascii_lowercase(platform::utf8_path(out.extension()));
  if (ext != ".pdf") out.replace_extension("pdf");
  std::error_code ec;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  if (ec) return std::unexpected(system_error(ec, fmt::format("Failed to create output folder: {}", ec.message())));
  return out;
}

// The link itself is looked at, not what it names, so a dangling link counts as present. So does a
// path whose status can't be read: only a definite "not found" leaves a name free.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

CommandResult<fs::path> default_output(std::string_view target) {
  std::error_code ec;
  fs::path base;
  if (auto documents = platform::documents_dir()) {
    base = *documents;
  } else {
    base = fs::temp_directory_path(ec);
  }
  const fs::path folder = base / "Parvela" / "Webpages";
  const fs::path earlier = base / "Tamsel" / "Webpages";
  // The other folder is moved only while the present one is absent, so nothing is merged or
  // replaced. A failed move is not an error: `ec` is cleared below and the folder is created empty
  // instead.
  if (!exists_at(folder) && fs::is_directory(earlier, ec)) {
    fs::create_directories(folder.parent_path(), ec);
    fs::rename(earlier, folder, ec);
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(system_error(ec, fmt::format("Failed to create Documents/Parvela/Webpages: {}", ec.message())));
  }
  const std::string name = webpage_name(target);
  fs::path out = folder / platform::path_from_utf8(name + ".pdf");
  // Numbering starts at 2: "name.pdf", then "name-2.pdf", "name-3.pdf".
  for (std::uint64_t n = 2; exists_at(out); ++n)
    out = folder / platform::path_from_utf8(fmt::format("{}-{}.pdf", name, n));
  return out;
}

std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return platform::utf8_path(ec ? path : canonical);
}

}  // namespace

CommandResult<CaptureTarget> capture_target(std::string_view url) {
  const std::string_view text = engine::trim_ascii_space(url);
  if (text.empty()) return command_error(ErrorCode::kInvalidArgument, "Enter a webpage URL.");
  std::error_code ec;
  const fs::path as_path = platform::path_from_utf8(text);
  const auto status = fs::status(as_path, ec);
  // Files are tried before any URL rule, so an existing file called "example.com" is taken as that
  // file, not as a host. A folder falls through to the rules below.
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    fs::path canonical = fs::canonical(as_path, ec);
    const std::string path = ec ? std::string(text) : platform::utf8_path(canonical);
    LocalFileUrl file = local_file_url(path);
    return CaptureTarget{std::move(file.url), std::move(file.plain)};
  }
  if (engine::starts_with_ascii_nocase(text, "http://") || engine::starts_with_ascii_nocase(text, "https://") ||
      engine::starts_with_ascii_nocase(text, "file://"))
    return CaptureTarget{std::string(text), std::string(text)};
  const bool has_space = std::any_of(text.begin(), text.end(), engine::is_ascii_space);
  if (text.find('.') != std::string_view::npos && !has_space) {
    std::string target = "https://" + std::string(text);
    return CaptureTarget{target, target};
  }
  return command_error(ErrorCode::kInvalidArgument,
                       "URL must start with http:// or https:// (or be a local .html file).");
}

std::string webpage_name(std::string_view target) {
  std::string_view rest = strip_repeated(target, "https://");
  rest = strip_repeated(rest, "http://");
  rest = strip_repeated(rest, "file:///");
  // `npos` is the largest value, so the minimum is whichever mark comes first, or the whole text
  // when there is neither.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  std::vector<std::string_view> segments;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string raw;
  if (segments.empty()) {
    raw = "webpage";
  } else if (segments.size() == 1) {
    raw = segments.front();
  } else {
    std::string_view last = segments.back();
    while (last.ends_with(".html")) last.remove_suffix(5);
    while (last.ends_with(".htm")) last.remove_suffix(4);
    if (!last.empty() && last.size() <= kMaxPairedSegment) {
      raw = fmt::format("{}-{}", segments.front(), last);
    } else {
      raw = segments.front();
    }
  }
  std::string name;
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char ch = static_cast<unsigned char>(raw[i]);
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    name.push_back(keep ? static_cast<char>(ch) : '-');
    // Steps over a whole UTF-8 sequence, so a character of several bytes yields one dash and the
    // name stays pure ASCII, which lets the cut to length below fall at any byte.
    i += ch < 0x80 ? 1 : sequence_length(ch);
  }
  for (auto at = name.find("--"); at != std::string::npos; at = name.find("--")) name.erase(at, 1);
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  while (!name.empty() && name.back() == '-') name.pop_back();
  // Reached when no character was kept, as with a host written wholly in non-Latin letters.
  if (name.empty()) return "webpage";
  if (name.size() > kMaxWebpageStem) name.resize(kMaxWebpageStem);
  return name;
}

CommandResult<std::string> capture_webpage_pdf(std::string_view url, const std::optional<std::string>& output_path,
                                               const CaptureSetup& setup) {
  auto target = capture_target(url);
  if (!target) return std::unexpected(target.error());
  auto output = output_path ? given_output(*output_path) : default_output(target->name_source);
  if (!output) return std::unexpected(output.error());
  auto bytes = print_page_headless(target->url, setup);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto written = write_user_file(*output, *bytes);
  if (!written) {
    return std::unexpected(
        system_error(written.error(), fmt::format("Failed to save PDF: {}", io_error_to_string(written.error()))));
  }
  // Resolved only after the write, since `fs::canonical` fails on a path that doesn't exist.
  return canonical_text(*output);
}

}  // namespace parvela::app
