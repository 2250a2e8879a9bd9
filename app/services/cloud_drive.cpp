/*
 * Lists, downloads and uploads PDFs on Google Drive and OneDrive, and keeps a local copy of the
 * transferred files with a small JSON record beside each. A network operation gets an access
 * token, builds the provider's address, sends the request through a common builder and reads the
 * reply with that provider's parser. Downloads and uploads work out the cache path in the same
 * way, so a copy refreshed by an upload is the one a later download finds. A modification time of
 * 0 means that the time is not known.
 */
#include "app/services/cloud_drive.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/records/cloud_replies.h"
#include "app/services/cloud_oauth.h"
#include "app/stores/recent.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "platform/http.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "parvela::app::cloud_drive";
constexpr std::string_view kCacheRoot = "cloud-cache";
// The most entries asked of a service in one request; no further pages are fetched.
constexpr std::uint64_t kMaxPageSize = 100;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kRequestTimeout = std::chrono::seconds(300);
// The download of a moved file may pass through a few redirects (OneDrive
// sends its content from another host).
constexpr int kMaxDownloadRedirects = 5;
// This limit and the next count characters, not bytes, so a quoted reply can take more bytes than
// the number says.
constexpr std::size_t kListErrorChars = 200;
constexpr std::size_t kGoogleUploadErrorChars = 300;
// Added to an upload error only when Google answers 403 and its reply carries one of two known
// phrases.
constexpr std::string_view kReauthAdvice =
    "\n\nSign out of Google Drive in Open from Cloud, sign in again to grant save access, then re-open the PDF from "
    "cloud before saving.";

// A redirect status that reaches this check counts as a failure.
bool ok_status(long s) { return s >= 200 && s <= 299; }

// The first `n` characters of a reply text (never cutting a UTF-8 sequence).
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx). For the bytes C3 A9 31
    // and n = 1, `i` goes to 1 and then to 2, so the whole two-byte character is kept. Stray
    // continuation bytes go along with the character before them.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// The part that all drive requests share. Callers add the redirect limit, the content type and the
// body where they need them.
platform::HttpRequest drive_request(std::string method, std::string url, const std::string& token) {
  platform::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = kConnectTimeout;
  r.timeout = kRequestTimeout;
  r.headers.push_back({"Authorization", "Bearer " + token});
  return r;
}

// A drive request that failed or that the service refused.
std::unexpected<CommandError> network_error(std::string text) {
  return std::unexpected(CommandError(ErrorCode::kNetwork, std::move(text)));
}

// Past this check, "not Google" can be read as OneDrive, which is how the code below chooses its
// addresses.
std::expected<void, std::string> known_provider(std::string_view provider) {
  if (provider == kProviderGoogle || provider == kProviderOneDrive) return {};
  return std::unexpected(fmt::format("Unknown cloud provider: {}", provider));
}

// Asks for the modification time alone. A failed request or an unreadable reply is an error, but a
// refusal by the service gives 0, so callers must not take 0 for a real time.
std::expected<std::int64_t, std::string> remote_modified(std::string_view provider, const std::string& token,
                                                         std::string_view file_id, const CloudEndpoints& e) {
  // The id becomes part of the address path, so a slash or question mark in it must be encoded or
  // it would change the address.
  const std::string id = url_encode_component(file_id);
  const bool google = provider == kProviderGoogle;
  const std::string url = google ? fmt::format("{}/drive/v3/files/{}?fields=modifiedTime", e.google_api, id)
                                 : fmt::format("{}/v1.0/me/drive/items/{}?$select=lastModifiedDateTime", e.graph, id);
  auto reply = platform::http_request(drive_request("GET", url, token));
  if (!reply) return std::unexpected(reply.error());
  if (!ok_status(reply->status)) return 0;
  return google ? read_google_meta_time(reply->body) : read_graph_meta_time(reply->body);
}

// Cached PDFs and their records both go through here, with read and write permission for the owner
// alone, as the documents are the user's own.
std::expected<void, std::string> write_bytes(const fs::path& path, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto written = engine::write_file_atomic(path, engine::ByteSpan(data, bytes.size()),
                                           fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return std::unexpected(os_error_text(written.error()));
  return {};
}

// The next character of UTF-8 text; a byte that starts no valid sequence
// is a character of its own.
char32_t next_char(std::string_view s, std::size_t& i) {
  // Needs `i` to be inside the text. It moves `i` forward by at least one byte on every path, and
  // the caller's loop relies on that to end.
  const auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length. A continuation byte or 0xF8 and above gives 0,
  // which is not a start.
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  bool ok = len > 0 && i + len <= s.size();
  for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
  // Just one byte is skipped, so the bytes after a broken start are examined again as characters
  // of their own.
  if (!ok) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the first byte; the loop adds six more from each following byte. C3
  // A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// A file id as part of a file name: characters a file name must not hold
// become "_", so the path never leaves the provider's folder.
std::string safe_id(std::string_view id) {
  // Works byte by byte and leaves bytes above 0x7F alone, so UTF-8 text stays intact. "a/b:c"
  // becomes "a_b_c".
  std::string out(id);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

// Takes the cloud file's name as the service shows it and cleans it here. Both transfer directions
// must use this, or they would look for the copy in different places.
std::optional<fs::path> cache_location(std::string_view provider, std::string_view file_id,
                                       std::string_view file_name) {
  return cloud_cache_path(provider, file_id, cloud_cache_file_name(file_name));
}

}  // namespace

// What is kept is ASCII, so the cast to char loses nothing. Everything else, spaces included,
// becomes one "_" per character, not per byte.
char sanitize_cache_name_char(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
    return static_cast<char>(c);
  return '_';
}

// "Año 1" becomes "A_o_1.pdf". The length cut comes last, so the limit also holds for a name that
// has just gained its ending, and as the text is all ASCII by then, the cut cannot split a
// character.
std::string cloud_cache_file_name(std::string_view file_name) {
  std::string out;
  for (std::size_t i = 0; i < file_name.size();) out += sanitize_cache_name_char(next_char(file_name, i));
  if (!has_pdf_name(out)) out += ".pdf";
  if (out.size() > kMaxCacheNameBytes) out.resize(kMaxCacheNameBytes);
  return out;
}

std::optional<fs::path> cloud_cache_dir(std::string_view provider, const UserFolders& folders) {
  auto dir = settings_dir(folders);
  if (!dir) return std::nullopt;
  fs::path out = *dir / kCacheRoot / platform::path_from_utf8(provider);
  std::error_code ec;
  // The error code keeps this from throwing and is not looked at. A folder that could not be made
  // shows up as a failed write later, while nullopt is kept for a missing settings folder.
  fs::create_directories(out, ec);
  return out;
}

// The id in front keeps two cloud files with the same name apart. Only the id is cleaned here, so
// `cache_file_name` must already have been through cloud_cache_file_name.
std::optional<fs::path> cloud_cache_path(std::string_view provider, std::string_view file_id,
                                         std::string_view cache_file_name, const UserFolders& folders) {
  auto dir = cloud_cache_dir(provider, folders);
  if (!dir) return std::nullopt;
  return *dir / platform::path_from_utf8(fmt::format("{}_{}", safe_id(file_id), cache_file_name));
}

// Added to the full name instead of replacing the ending: "a.pdf" gets "a.pdf.meta.json".
fs::path cache_meta_path(const fs::path& copy) {
  return platform::path_from_utf8(platform::utf8_path(copy) + ".meta.json");
}

// Stores the original file name, not the cleaned one used in the path. The overload called first
// makes the JSON text, and this function puts it beside the copy.
std::expected<void, std::string> write_cache_meta(const fs::path& copy, std::string_view file_id,
                                                  std::string_view file_name, std::int64_t remote_modified) {
  auto text = app::write_cache_meta(CacheMeta{std::string(file_id), std::string(file_name), remote_modified});
  if (!text) return std::unexpected(text.error().display());
  return write_bytes(cache_meta_path(copy), *text);
}

// A provider without a display name is shown by its stored name.
std::string cloud_connection_text(const CloudSource& source) {
  if (source.provider == "google") return fmt::format("Google Drive: {}", source.file_name);
  if (source.provider == "onedrive") return fmt::format("OneDrive: {}", source.file_name);
  return fmt::format("{}: {}", source.provider, source.file_name);
}

// A missing or blank query leaves just the two fixed conditions, so all PDFs outside the trash
// match.
std::string google_search_expression(const std::optional<std::string>& query) {
  std::string expr = "mimeType='application/pdf' and trashed=false";
  if (query && !is_blank(*query)) {
    // Backslashes first, so the escape added for a quote stays one escape.
    std::string q;
    // One pass over the query, so an added backslash is never escaped again: a\b'c becomes
    // a\\b\'c. Without this, a quote in the query would end the string early and the rest would be
    // read as part of the expression.
    for (char c : *query) {
      if (c == '\\' || c == '\'') q += '\\';
      q += c;
    }
    expr += fmt::format(" and name contains '{}'", q);
  }
  return expr;
}

std::string onedrive_search_text(const std::optional<std::string>& query) {
  // The search address needs some text between its quotes, so a blank query looks for the ending
  // instead.
  if (!query || is_blank(*query)) return ".pdf";
  // Inside q='...' a quote is written twice.
  std::string q;
  // "it's" becomes "it''s".
  for (char c : *query) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q;
}

std::expected<std::vector<CloudFileEntry>, CommandError> list_cloud_pdfs(std::string_view provider,
                                                                         const std::optional<std::string>& query,
                                                                         std::uint64_t limit,
                                                                         const CloudEndpoints& e) {
  auto token = valid_access_token(provider, e);
  if (!token) return std::unexpected(token.error());
  // A limit of 250 asks for 100 entries.
  const std::uint64_t n = std::min(limit, kMaxPageSize);
  if (provider == kProviderGoogle) {
    const std::string url = fmt::format(
        "{}/drive/v3/files?q={}&orderBy=modifiedTime%20desc&pageSize={}&fields=files(id,name,modifiedTime,size)",
        e.google_api, url_encode_component(google_search_expression(query)), n);
    auto reply = platform::http_request(drive_request("GET", url, *token));
    if (!reply) return network_error(reply.error());
    if (!ok_status(reply->status))
      return network_error(fmt::format("Google Drive list failed: {}", first_chars(reply->body, kListErrorChars)));
    return read_google_file_list(reply->body);
  }
  // The quotes are doubled before the percent encoding, because the service undoes the encoding
  // first and then reads the quoted text. The parser below gets the caller's full limit, not the
  // capped page size.
  const std::string url =
      fmt::format("{}/v1.0/me/drive/root/search(q='{}')?$select=id,name,size,lastModifiedDateTime,file&$top={}",
                  e.graph, url_encode_component(onedrive_search_text(query)), n);
  auto reply = platform::http_request(drive_request("GET", url, *token));
  if (!reply) return network_error(reply.error());
  if (!ok_status(reply->status))
    return network_error(fmt::format("OneDrive search failed: {}", first_chars(reply->body, kListErrorChars)));
  return read_graph_search(reply->body, static_cast<std::size_t>(limit));
}

std::expected<CloudDownloadResult, CommandError> download_cloud_file(std::string_view provider,
                                                                     std::string_view file_id,
                                                                     std::string_view file_name, bool force_refresh,
                                                                     const CloudEndpoints& e) {
  // Checked before the path is built, as the provider's name becomes a folder in the cache.
  if (auto ok = known_provider(provider); !ok) return std::unexpected(ok.error());
  auto path = cache_location(provider, file_id, file_name);
  if (!path) return std::unexpected(std::string("No settings folder is available for the cloud cache"));
  CloudDownloadResult result{platform::utf8_path(*path), std::string(provider), std::string(file_id),
                             std::string(file_name), 0};
  // A usable copy is returned before any token is asked for, so it can be opened without a sign-in
  // or a connection. It is not compared with the cloud; `force_refresh` is the way to get a newer
  // version.
  if (!force_refresh) {
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    // The error code has to be tested first, because file_size returns a huge value on failure. An
    // empty copy counts as none and is downloaded again.
    if (!ec && size > 0) {
      // The record is optional here: if it is missing or unreadable, the copy is still used and
      // the time stays 0.
      if (auto meta = engine::read_file(cache_meta_path(*path))) {
        auto parsed = parse_cache_meta(std::string_view(reinterpret_cast<const char*>(meta->data()), meta->size()));
        if (parsed) result.remote_modified = parsed->remote_modified;
      }
      return result;
    }
  }
  auto token = valid_access_token(provider, e);
  if (!token) return std::unexpected(token.error());
  const bool google = provider == kProviderGoogle;
  const std::string id = url_encode_component(file_id);
  // "alt=media" makes Google send the content of the file instead of its description.
  auto request = drive_request("GET",
                               google ? fmt::format("{}/drive/v3/files/{}?alt=media", e.google_api, id)
                                      : fmt::format("{}/v1.0/me/drive/items/{}/content", e.graph, id),
                               *token);
  request.max_redirects = kMaxDownloadRedirects;
  auto reply = platform::http_request(request);
  if (!reply) return network_error(reply.error());
  if (!ok_status(reply->status))
    return network_error(fmt::format("{} download failed (HTTP {})", google ? "Google Drive" : "OneDrive",
                                     platform::http_status_text(reply->status)));
  auto modified = remote_modified(provider, *token, file_id, e);
  // Not knowing the time does not spoil a good download, so an error becomes 0 here.
  result.remote_modified = modified ? *modified : 0;
  // Refused before the write, so an empty reply does not replace an earlier copy.
  if (reply->body.empty()) return std::unexpected(std::string("Downloaded file is empty."));
  // The copy goes first, so no new record is written for a file that could not be stored.
  if (auto written = write_bytes(*path, reply->body); !written) return std::unexpected(written.error());
  if (auto meta = write_cache_meta(*path, file_id, file_name, result.remote_modified); !meta)
    return std::unexpected(meta.error());
  return result;
}

std::expected<CloudUploadResult, std::string> upload_cloud_file(const CloudSource& source,
                                                                const std::string& local_path,
                                                                const CloudEndpoints& e) {
  auto bytes = engine::read_file(platform::path_from_utf8(local_path));
  if (!bytes) {
    const engine::PdfError& err = bytes.error();
    return std::unexpected(
        fmt::format("Cannot read {}: {}", local_path, err.kind == engine::PdfErrorKind::Io ? err.message : err.display()));
  }
  // Sending no bytes would replace the cloud file with an empty one.
  if (bytes->empty()) return std::unexpected(std::string("Cannot upload an empty PDF."));
  auto token = valid_access_token(source.provider, e);
  if (!token) return std::unexpected(token.error());
  const bool google = source.provider == kProviderGoogle;
  const std::string id = url_encode_component(source.file_id);
  // Both forms replace the content of an existing file, found by its id. The Google address also
  // asks for the modification time in the reply, which usually saves a second request.
  auto request = google ? drive_request("PATCH",
                                        fmt::format("{}/upload/drive/v3/files/{}?uploadType=media&fields=modifiedTime",
                                                    e.google_api, id),
                                        *token)
                        : drive_request("PUT", fmt::format("{}/v1.0/me/drive/items/{}/content", e.graph, id), *token);
  request.headers.push_back({"Content-Type", "application/pdf"});
  // The body is used again below to refresh the cache, so it must stay unchanged after the
  // request.
  request.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto reply = platform::http_request(request);
  if (!reply) return std::unexpected(reply.error());
  if (!ok_status(reply->status)) {
    if (google) {
      std::string text = fmt::format("Google Drive upload failed (HTTP {}): {}", platform::http_status_text(reply->status),
                                     first_chars(reply->body, kGoogleUploadErrorChars));
      if (reply->status == 403 && (reply->body.find("write access") != std::string::npos ||
                                   reply->body.find("insufficientFilePermissions") != std::string::npos))
        text += kReauthAdvice;
      return std::unexpected(std::move(text));
    }
    return std::unexpected(fmt::format("OneDrive upload failed (HTTP {}): {}", platform::http_status_text(reply->status),
                                       first_chars(reply->body, kListErrorChars)));
  }
  std::int64_t modified = 0;
  if (google) {
    // There are three outcomes: an unreadable reply is an error, a reply with a time is used
    // directly, and a readable reply without one leads to a separate question.
    auto in_reply = read_google_upload_time(reply->body);
    if (!in_reply) return std::unexpected(in_reply.error());
    if (*in_reply) {
      modified = **in_reply;
    } else {
      auto asked = remote_modified(source.provider, *token, source.file_id, e);
      if (!asked) return std::unexpected(asked.error());
      modified = *asked;
    }
  } else {
    // The time is not taken from the OneDrive upload reply, so it is always asked for separately.
    auto asked = remote_modified(source.provider, *token, source.file_id, e);
    if (!asked) return std::unexpected(asked.error());
    modified = *asked;
  }
  // The file in the cloud is replaced by now: a cache that cannot be
  // refreshed only costs a download next time, so it does not fail the upload.
  auto path = cache_location(source.provider, source.file_id, source.file_name);
  // Writes the bytes that were sent instead of reading the local file again, so the cached copy
  // matches the upload even if the file has changed since.
  std::expected<void, std::string> cached =
      path ? write_bytes(*path, std::string_view(request.body)) : std::unexpected(std::string("no cache folder"));
  // The record is written only after the copy, so the new time is not attached to old content.
  if (cached && path) cached = write_cache_meta(*path, source.file_id, source.file_name, modified);
  if (!cached) log::warn(kLog, fmt::format("the cached copy of an uploaded file was not refreshed: {}", cached.error()));
  return CloudUploadResult{source.provider, source.file_id, source.file_name, modified,
                           fmt::format("Uploaded to {}", cloud_connection_text(source))};
}

}  // namespace parvela::app
