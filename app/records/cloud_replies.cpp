/*
 * Turns the bodies of Drive and Graph replies into file entries, modification times and account
 * labels. Each reader passes its body to decode, which reads it by the field tables below, and
 * then converts what came out: date texts through rfc3339_to_unix, Drive sizes through
 * drive_size_to_bytes. A body that does not decode ends in kDecodeError or, for an account label,
 * in nothing, while a bad date or size text inside a readable body only becomes 0. The tables
 * stand before decode because a specialization must be declared before its first use.
 */
#include "app/records/cloud_replies.h"

#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "app/records/record_salvage.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::app {

namespace {

// The listings as read: elements that do not decode are set aside.
struct GoogleFileList {
  std::optional<json::SalvagedList<GoogleFile>> files;
};

struct GraphSearchResult {
  std::optional<json::SalvagedList<GraphDriveItem>> value;
};

struct UploadMeta {
  std::optional<std::string> modified_time;
};

// Two records of the services share the name Meta.
struct DriveMeta {
  std::optional<std::string> modified_time;
};

struct GraphMeta {
  std::optional<std::string> last_modified_date_time;
};

}  // namespace

}  // namespace parvela::app

namespace parvela::app::json {

PV_RECORD(GoogleFile, field("id", &GoogleFile::id), field("name", &GoogleFile::name),
          field("modifiedTime", &GoogleFile::modified_time), field("size", &GoogleFile::size));

PV_RECORD(GoogleFileList, field("files", &GoogleFileList::files));

PV_RECORD(GraphDriveItem, field("id", &GraphDriveItem::id), field("name", &GraphDriveItem::name),
          field("size", &GraphDriveItem::size),
          field("lastModifiedDateTime", &GraphDriveItem::last_modified_date_time));

PV_RECORD(GraphSearchResult, field("value", &GraphSearchResult::value));

PV_RECORD(UploadMeta, field("modifiedTime", &UploadMeta::modified_time));

template <>
struct Describe<DriveMeta> {
  // DriveMeta and GraphMeta carry the same record name; the C++ types must differ because they
  // stand in one namespace.
  static constexpr std::string_view kName = "Meta";
  static constexpr auto kFields = std::tuple{field("modifiedTime", &DriveMeta::modified_time)};
};

template <>
struct Describe<GraphMeta> {
  static constexpr std::string_view kName = "Meta";
  static constexpr auto kFields = std::tuple{field("lastModifiedDateTime", &GraphMeta::last_modified_date_time)};
};

PV_RECORD(AboutUser, field("emailAddress", &AboutUser::email_address),
          field("displayName", &AboutUser::display_name));

PV_RECORD(About, field("user", &About::user));

PV_RECORD(Me, field("userPrincipalName", &Me::user_principal_name), field("displayName", &Me::display_name));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

constexpr std::string_view kLogTarget = "parvela::app::cloud_replies";

// One body as one record; the reader's own message is not passed on.
template <class T>
std::expected<T, std::string> decode(std::string_view body) {
  auto v = json::parse_text<T>(body);
  if (!v) return std::unexpected(std::string(kDecodeError));
  return std::move(*v);
}

void log_skipped(std::size_t skipped, std::string_view service) {
  if (skipped == 0) return;
  log::warn(kLogTarget, fmt::format("{} listing: {} entries that did not decode were left out", service, skipped));
}

// Reads `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // The length is tested first, so the loop stays inside the text. `pos` moves only once all
  // digits are read; with at most four digits asked for, `v` stays below 10000.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!engine::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

// Moves on only when the character matches, so a caller can try one character after another at the
// same place, as is done for 'Z' and 'z'.
bool take(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

constexpr bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; rfc3339_to_unix tests the month before it calls
// this.
constexpr int days_in_month(int y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year and shifts no later
  // month. 1970-01-01 becomes y = 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is moved down first: January of year 0
  // gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March counts as month 0 and February as 11; the 153 / 5 step yields the days before each
  // month: 0 for March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Reads strictly from left to right and answers 0 at the first mismatch, so the epoch itself
// cannot be told from a failure. 2024-03-01T12:00:00+02:00 is day 19783, hence 1709251200 + 43200
// - 7200 = 1709287200.
std::int64_t rfc3339_to_unix(std::string_view s) {
  std::size_t pos = 0;
  const auto year = digits(s, pos, 4);
  if (!year || !take(s, pos, '-')) return 0;
  const auto month = digits(s, pos, 2);
  if (!month || !take(s, pos, '-')) return 0;
  const auto day = digits(s, pos, 2);
  if (!day || pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return 0;
  ++pos;
  const auto hour = digits(s, pos, 2);
  if (!hour || !take(s, pos, ':')) return 0;
  const auto minute = digits(s, pos, 2);
  if (!minute || !take(s, pos, ':')) return 0;
  const auto second = digits(s, pos, 2);
  if (!second) return 0;
  // The fraction never moves the second: the instant is rounded down.
  if (take(s, pos, '.')) {
    const std::size_t start = pos;
    while (pos < s.size() && engine::is_ascii_digit(s[pos])) ++pos;
    if (pos == start) return 0;
  }
  std::int64_t offset = 0;
  if (take(s, pos, 'Z') || take(s, pos, 'z')) {
    offset = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = digits(s, pos, 2);
    if (!oh || !take(s, pos, ':')) return 0;
    const auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return 0;
    // The offset is how far local time is ahead of UTC, so it is subtracted at the end: -05:30
    // gives -19800, which adds five and a half hours.
    offset = sign * (*oh * 3600 + *om * 60);
  } else {
    return 0;
  }
  if (pos != s.size()) return 0;
  // The month is tested before days_in_month is reached, because || stops at the first true
  // operand; otherwise month 13 would index past the table.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return 0;
  // A leap second (":60") is taken as the last second of its minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return 0;
  const int sec = *second == 60 ? 59 : *second;
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec - offset;
}

std::uint64_t drive_size_to_bytes(std::string_view text) {
  // std::from_chars takes no plus sign, so one is removed here; a second one fails the digit test
  // below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!engine::is_ascii_digit(c)) return 0;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number past 64 bits, such as 18446744073709551616, is reported as out of range and answers
  // 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

bool has_pdf_name(std::string_view name) {
  // For a shorter name, size() - 4 would wrap around.
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return engine::equals_ascii_nocase(tail, ".pdf");
}

std::expected<std::vector<CloudFileEntry>, std::string> read_google_file_list(std::string_view body) {
  auto list = decode<GoogleFileList>(body);
  if (!list) return std::unexpected(std::move(list).error());
  std::vector<CloudFileEntry> out;
  if (!list->files) return out;
  log_skipped(list->files->skipped, "Drive");
  for (auto& f : list->files->items) {
    out.push_back(CloudFileEntry{std::move(f.id), std::move(f.name), std::string(kProviderGoogle),
                                 f.modified_time ? rfc3339_to_unix(*f.modified_time) : 0,
                                 f.size ? drive_size_to_bytes(*f.size) : 0});
  }
  return out;
}

// `count` limits the PDF items kept, not the items looked at: with `count` 2, a reply of one image
// and three PDFs gives the first two PDFs.
std::expected<std::vector<CloudFileEntry>, std::string> read_graph_search(std::string_view body, std::size_t count) {
  auto result = decode<GraphSearchResult>(body);
  if (!result) return std::unexpected(std::move(result).error());
  std::vector<CloudFileEntry> out;
  if (!result->value) return out;
  log_skipped(result->value->skipped, "OneDrive");
  for (auto& item : result->value->items) {
    if (out.size() >= count) break;
    if (!has_pdf_name(item.name)) continue;
    out.push_back(CloudFileEntry{std::move(item.id), std::move(item.name), std::string(kProviderOneDrive),
                                 item.last_modified_date_time ? rfc3339_to_unix(*item.last_modified_date_time) : 0,
                                 item.size.value_or(0)});
  }
  return out;
}

std::expected<std::optional<std::int64_t>, std::string> read_google_upload_time(std::string_view body) {
  auto meta = decode<UploadMeta>(body);
  if (!meta) return std::unexpected(std::move(meta).error());
  const std::int64_t t = meta->modified_time ? rfc3339_to_unix(*meta->modified_time) : 0;
  // A missing or unreadable time arrives here as 0, and a date before 1970 as a negative number;
  // both count as no usable time.
  if (t <= 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{t};
}

std::expected<std::int64_t, std::string> read_google_meta_time(std::string_view body) {
  auto meta = decode<DriveMeta>(body);
  if (!meta) return std::unexpected(std::move(meta).error());
  return meta->modified_time ? rfc3339_to_unix(*meta->modified_time) : 0;
}

std::expected<std::int64_t, std::string> read_graph_meta_time(std::string_view body) {
  auto meta = decode<GraphMeta>(body);
  if (!meta) return std::unexpected(std::move(meta).error());
  return meta->last_modified_date_time ? rfc3339_to_unix(*meta->last_modified_date_time) : 0;
}

std::optional<std::string> read_google_account(std::string_view body) {
  auto about = decode<About>(body);
  if (!about) return std::nullopt;
  // Only presence is tested, so an empty e-mail text would still win over the display name.
  if (about->user.email_address) return std::move(about->user.email_address);
  return std::move(about->user.display_name);
}

std::optional<std::string> read_graph_account(std::string_view body) {
  auto me = decode<Me>(body);
  if (!me) return std::nullopt;
  if (me->user_principal_name) return std::move(me->user_principal_name);
  return std::move(me->display_name);
}

}  // namespace parvela::app
