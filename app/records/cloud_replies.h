// The replies of the cloud storage services that sign-in, listing, upload
// and download read: Drive (v3) and Graph (v1.0) bodies, decoded into the
// records below and taken into the program's own records. Keys are the
// services' own; keys no record names are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/cloud_records.h"

namespace parvela::app {

// What every failed decode reports, as the HTTP client words it.
inline constexpr std::string_view kDecodeError = "error decoding response body";

// One element of a Drive listing's `files` (the listing itself is read as
// GoogleFileList).
struct GoogleFile {
  std::string id;
  std::string name;
  std::optional<std::string> modified_time;
  std::optional<std::string> size;
};

// One element of a Graph search's `value` (read as GraphSearchResult).
struct GraphDriveItem {
  std::string id;
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> last_modified_date_time;
};

struct AboutUser {
  std::optional<std::string> email_address;
  std::optional<std::string> display_name;
};

struct About {
  AboutUser user;
};

struct Me {
  std::optional<std::string> user_principal_name;
  std::optional<std::string> display_name;
};

// RFC 3339 date-time text to Unix seconds (rounded down); 0 when it does not
// parse.
std::int64_t rfc3339_to_unix(std::string_view text);
// Drive's decimal size text to bytes; 0 when it is not an unsigned decimal
// number in range.
std::uint64_t drive_size_to_bytes(std::string_view text);
// A name ending in ".pdf", ASCII letters in any case.
bool has_pdf_name(std::string_view name);

// The Drive listing, one entry per file in reply order. A file entry that
// does not decode is left out (and logged), not the whole listing.
std::expected<std::vector<CloudFileEntry>, std::string> read_google_file_list(std::string_view body);
// The Graph search: the PDF items in reply order, at most `count`. Items
// that do not decode are left out likewise.
std::expected<std::vector<CloudFileEntry>, std::string> read_graph_search(std::string_view body, std::size_t count);
// The new modification time of a Drive upload; nothing when the reply has
// no usable time (above 0), and the file's metadata must be read instead.
std::expected<std::optional<std::int64_t>, std::string> read_google_upload_time(std::string_view body);
// The modification time of a file's metadata (0 when missing or not a
// date-time).
std::expected<std::int64_t, std::string> read_google_meta_time(std::string_view body);
std::expected<std::int64_t, std::string> read_graph_meta_time(std::string_view body);
// The account label of the signed-in user; nothing when the reply has none
// or does not decode.
std::optional<std::string> read_google_account(std::string_view body);
std::optional<std::string> read_graph_account(std::string_view body);

}  // namespace parvela::app
