/*
 * Builds, appends, reads back and exports the entries of the audit log. Both append_audit_entry
 * overloads turn their details into compact JSON with sorted keys and hand it to append_entry,
 * which stamps the entry, appends it to the local file and then tries the synced copy. Reading
 * goes the other way: get_audit_log takes the local file's text, parses it line by line and
 * reverses it, and the CSV export is built on that listing. One mutex covers the appends and the
 * read of the file, while formatting and parsing run outside it.
 */
#include "app/stores/audit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "app/records/json.h"
#include "app/records/json_record.h"
#include "app/records/json_value.h"
#include "app/stores/recent.h"
#include "engine/syntax/file_io.h"
#include "platform/file_probe.h"
#include "platform/known_folders.h"
#include "platform/private_files.h"

namespace parvela::app::json {

// The quoted names are the keys that end up in the log, and their order here is the order written.
// A field added out of ascending order stops the build at the static_assert below.
PV_RECORD(audit::DocumentSaved, field("async", &audit::DocumentSaved::async),
          field("cloud_sync", &audit::DocumentSaved::cloud_sync), field("path", &audit::DocumentSaved::path),
          field("redactions_applied", &audit::DocumentSaved::redactions_applied));
PV_RECORD(audit::CloudFile, field("file_id", &audit::CloudFile::file_id),
          field("file_name", &audit::CloudFile::file_name), field("provider", &audit::CloudFile::provider));
PV_RECORD(audit::OcrCompleted, field("editable", &audit::OcrCompleted::editable),
          field("page_count", &audit::OcrCompleted::page_count),
          field("total_regions", &audit::OcrCompleted::total_regions));
PV_RECORD(audit::DocumentEncrypted, field("algorithm", &audit::DocumentEncrypted::algorithm),
          field("path", &audit::DocumentEncrypted::path));
PV_RECORD(audit::SignAndSend, field("attachment_added", &audit::SignAndSend::attachment_added),
          field("path", &audit::SignAndSend::path), field("recipient", &audit::SignAndSend::recipient));
PV_RECORD(audit::SignatureAdded, field("name", &audit::SignatureAdded::name),
          field("page_index", &audit::SignatureAdded::page_index), field("reason", &audit::SignatureAdded::reason));
PV_RECORD(audit::ReviewImported, field("allow_mismatch", &audit::ReviewImported::allow_mismatch),
          field("annotations", &audit::ReviewImported::annotations), field("merge", &audit::ReviewImported::merge));
PV_RECORD(audit::SignedWithFile, field("method", &audit::SignedWithFile::method),
          field("placements", &audit::SignedWithFile::placements));
PV_RECORD(audit::SignedWithSystemCert, field("method", &audit::SignedWithSystemCert::method),
          field("placements", &audit::SignedWithSystemCert::placements),
          field("thumbprint", &audit::SignedWithSystemCert::thumbprint));
PV_RECORD(audit::SignedWithToken, field("method", &audit::SignedWithToken::method),
          field("module", &audit::SignedWithToken::module), field("placements", &audit::SignedWithToken::placements),
          field("thumbprint", &audit::SignedWithToken::thumbprint));
PV_RECORD(audit::DocumentFlattened, field("annotations", &audit::DocumentFlattened::annotations),
          field("forms", &audit::DocumentFlattened::forms));
// The order x1, x2, y1, y2 follows from the sorting rule; grouping the corners as x1, y1, x2, y2
// would fail the check.
PV_RECORD(audit::RedactionAdded, field("page_index", &audit::RedactionAdded::page_index),
          field("x1", &audit::RedactionAdded::x1), field("x2", &audit::RedactionAdded::x2),
          field("y1", &audit::RedactionAdded::y1), field("y2", &audit::RedactionAdded::y2));
PV_RECORD(audit::PageRedacted, field("glyphs_removed", &audit::PageRedacted::glyphs_removed),
          field("images_modified", &audit::PageRedacted::images_modified),
          field("page_index", &audit::PageRedacted::page_index),
          field("redactions_applied", &audit::PageRedacted::redactions_applied),
          field("tokens_removed", &audit::PageRedacted::tokens_removed));
PV_RECORD(audit::AllPagesRedacted, field("all_pages", &audit::AllPagesRedacted::all_pages),
          field("glyphs_removed", &audit::AllPagesRedacted::glyphs_removed),
          field("images_modified", &audit::AllPagesRedacted::images_modified),
          field("redactions_applied", &audit::AllPagesRedacted::redactions_applied),
          field("tokens_removed", &audit::AllPagesRedacted::tokens_removed));
PV_RECORD(audit::MatchesRedacted, field("matches_redacted", &audit::MatchesRedacted::matches_redacted));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

// The log has always listed the members of the details in ascending key
// order; each record declares its fields so.
template <class R>
consteval bool keys_ascending() {
  // Unpacks the tuple of field descriptions and folds over it from left to right, comparing each
  // key with the one before.
  return std::apply(
      [](const auto&... fields) {
        // Starts empty, which sorts before every non-empty key, so the first field passes. The
        // comparison is strict, so a key declared twice fails too.
        std::string_view previous;
        bool ascending = true;
        ((ascending = ascending && previous < fields.key, previous = fields.key), ...);
        return ascending;
      },
      json::Describe<R>::kFields);
}

// The pointer parameter only lets the compiler deduce the variant's alternatives; it is never
// dereferenced, which is why the assertion can pass a null one. A record type added to
// AuditDetails is checked without a change here.
template <class... R>
consteval bool all_keys_ascending(std::variant<R...>*) {
  return (keys_ascending<R>() && ...);
}
static_assert(all_keys_ascending(static_cast<AuditDetails*>(nullptr)));

constexpr std::string_view kAuditFile = "audit.jsonl";
// Owner read and write only, given to the CSV export, which holds the same details as the log.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Lines of one process also take turns; appending keeps them whole against
// other processes.
std::mutex g_audit_mutex;

// The whole line appended in one write, so lines from threads and
// processes that meet never interleave.
std::expected<void, std::string> append_line(const fs::path& path, std::string_view line, bool is_local) {
  // The error's `opening` flag tells a file that could not be opened from a later failure. Only
  // the local log gets the longer message; `is_local` changes nothing else.
  auto appended = platform::append_private_file(path, line);
  if (appended) return {};
  const std::string text = os_error_text(appended.error().code);
  if (appended.error().opening && is_local) return std::unexpected(fmt::format("Failed to open audit log: {}", text));
  return std::unexpected(text);
}

// Details are written with the members of every object in ascending byte
// order of their keys, whatever order the caller built them in.
bool write_value(json::Writer& w, const json::Value& v) {
  // Arrays keep their order, since position carries meaning there; only object members are sorted,
  // at every depth through the recursion. A false from the writer is passed straight up, and the
  // half-written text is then dropped by compact_details.
  if (const json::Array* items = v.as_array()) {
    if (!w.begin_array()) return false;
    for (const json::Value& e : *items) {
      if (!write_value(w, e)) return false;
    }
    w.end_array();
    return true;
  }
  const json::Object* members = v.as_object();
  if (!members) return v.write(w);
  // Pointers are sorted instead of members, so the caller's value stays untouched and nothing
  // nested is copied. Keys compare as unsigned bytes: "B" (0x42) comes before "a" (0x61). The
  // stable sort keeps members with equal keys in their given order.
  std::vector<const json::Member*> sorted;
  sorted.reserve(members->size());
  for (const json::Member& m : *members) sorted.push_back(&m);
  std::ranges::stable_sort(sorted, {}, [](const json::Member* m) -> const std::string& { return m->first; });
  if (!w.begin_object()) return false;
  for (const json::Member* m : sorted) {
    w.key(m->first);
    if (!write_value(w, m->second)) return false;
  }
  w.end_object();
  return true;
}

std::optional<std::string> compact_details(const json::Value& details) {
  json::Writer w(json::Style::Compact);
  if (!write_value(w, details)) return std::nullopt;
  return w.take();
}

// Needs no sorting at run time, as the field order was checked during the build. Should writing
// fail, "null" keeps the entry's line valid JSON.
std::string record_details(const AuditDetails& details) {
  return std::visit(
      [](const auto& record) {
        // The records are flat: nothing in them can nest too deep.
        auto text = json::write(record);
        return text ? std::move(*text) : std::string("null");
      },
      details);
}

std::optional<std::string> string_member(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return *v.as_string();
}

// One line of the log; nothing when it does not hold a whole entry.
std::optional<AuditEntry> parse_line(std::string_view line) {
  if (!json::validate(line)) return std::nullopt;
  const auto parsed = json::Value::parse(line);
  if (!parsed) return std::nullopt;
  const json::Value& doc = *parsed;
  // The order matters twice: it is the element order accepted for an entry stored as an array, and
  // the numeric indexes below rely on it. 0 to 3 are the required strings, 4 is the document, 5
  // the details and 6 the device.
  static constexpr std::array<std::string_view, 7> kKeys = {"id",       "timestamp", "action",   "actor",
                                                            "document", "details",   "device_id"};
  // Starts as null pointers, so a key that the object lacks can be told from one whose value is
  // JSON null.
  std::array<const json::Value*, 7> values{};
  if (doc.is_object()) {
    // Only the seven known keys are looked up; other members of the object are ignored.
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = doc.find(kKeys[i]);
  } else if (doc.is_array() && doc.size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &doc.element(i);
  } else {
    return std::nullopt;
  }
  AuditEntry e;
  std::array<std::string*, 4> head = {&e.id, &e.timestamp, &e.action, &e.actor};
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (!values[i]) return std::nullopt;
    auto s = string_member(*values[i]);
    if (!s) return std::nullopt;
    *head[i] = std::move(*s);
  }
  // The document may be absent or null, and both read as no document. A value of another type
  // rejects the whole line.
  if (values[4] && !values[4]->is_null()) {
    e.document = string_member(*values[4]);
    if (!e.document) return std::nullopt;
  }
  // The details must be present but may be null, which comes back as the text "null".
  if (!values[5] || !values[6]) return std::nullopt;
  // Written anew instead of copied from the line, so the keys come out sorted even if the line
  // held them in another order.
  auto details = compact_details(*values[5]);
  auto device = string_member(*values[6]);
  if (!details || !device) return std::nullopt;
  e.details = std::move(*details);
  e.device_id = std::move(*device);
  return e;
}

// The whole log, or nothing when there is none yet.
std::unexpected<CommandError> read_failure(std::error_code error) {
  return std::unexpected(system_error(error, os_error_text(error)));
}

// A missing file is an empty optional, not an error, so the caller can list nothing for a log not
// yet started. A failed read of an existing file keeps the system's error.
std::expected<std::optional<std::string>, CommandError> read_log(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return std::optional<std::string>{};
  auto text = platform::read_whole_file(path);
  if (!text) return read_failure(text.error());
  return std::optional<std::string>{std::move(*text)};
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string s(value);
  // The conversion gives valid UTF-8 back unchanged, so any difference means the variable held
  // invalid bytes. It is then treated as unset, and the next choice of name is tried.
  if (json::to_valid_utf8(s) != s) return std::nullopt;
  return s;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin from 1970-01-01 to 0000-03-01. With years starting in March, the leap day is
  // the last day of a year and needs no special case. Day 0 becomes 719468.
  z += 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. Division truncates
  // toward zero, so negative days are shifted first to round down. For day 0 the era is 4 and the
  // day within it 135080.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, giving the year of the era, 0 to 399. Day
  // 135080 gives (135080 - 92 + 3 - 0) / 365 = 369, and the next line leaves day 306 of that year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 is the length of the five months from March to July. Day
  // 306 gives month 10 and day 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1: 369 + 1600 + 1
  // = 1970 for day 0.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::string format_audit_timestamp(std::int64_t unix_nanos) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t secs = unix_nanos / kNanosPerSecond;
  std::int64_t frac = unix_nanos % kNanosPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder, which is
  // borrowed from the next larger unit here and again for the days. For -1 the fraction becomes
  // 999999999 and the second -1, then day -1 and 86399 seconds:
  // 1969-12-31T23:59:59.999999999+00:00.
  if (frac < 0) {
    frac += kNanosPerSecond;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rem / 3600, rem / 60 % 60,
                                rem % 60);
  if (frac != 0) {
    // Picks the shortest of the three widths that loses nothing: 250000000 gives .250, 1250000
    // gives .001250 and 1500 gives .000001500. The zero padding matters, as without it .001250
    // would read as .1250.
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  return out + "+00:00";
}

std::string audit_actor() {
  if (auto user = env_text("USER")) return *user;
  if (auto user = env_text("USERNAME")) return *user;
  return "local-user";
}

// Put together by hand because `details` is already JSON text and goes in unquoted; it must
// therefore hold one complete JSON value. The other fields are quoted here. The keys are those
// parse_line looks up.
std::string audit_entry_json(const AuditEntry& entry) {
  std::string out = "{\"id\":";
  json::append_quoted(out, entry.id);
  out += ",\"timestamp\":";
  json::append_quoted(out, entry.timestamp);
  out += ",\"action\":";
  json::append_quoted(out, entry.action);
  out += ",\"actor\":";
  json::append_quoted(out, entry.actor);
  out += ",\"document\":";
  if (entry.document) {
    json::append_quoted(out, *entry.document);
  } else {
    out += "null";
  }
  out += ",\"details\":";
  out += entry.details;
  out += ",\"device_id\":";
  json::append_quoted(out, entry.device_id);
  out += '}';
  return out;
}

// An empty listing gives "[]".
std::string to_json(const std::vector<AuditEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += audit_entry_json(entries[i]);
  }
  return out + "]";
}

namespace {

std::expected<AuditEntry, std::string> append_entry(std::string_view action, std::optional<std::string_view> document,
                                                    std::string details, const UserFolders& folders) {
  // One clock reading serves both the id and the timestamp, so the two
  // always name the same moment. A clock before 1970 is taken as 1970.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nanos = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  // The id is the clock reading in decimal nanoseconds. Nothing checks it against earlier entries,
  // so uniqueness rests on the clock alone.
  AuditEntry entry;
  entry.id = std::to_string(nanos);
  entry.timestamp = format_audit_timestamp(nanos);
  entry.action = std::string(action);
  entry.actor = audit_actor();
  if (document) entry.document = std::string(*document);
  entry.details = std::move(details);
  entry.device_id = local_device_name();
  // The line feed is part of the string so that it goes out in the same append as the entry.
  // get_audit_log splits on it, so an entry must not contain a bare one.
  const std::string line = audit_entry_json(entry) + "\n";

  // Held over both appends, so this process's lines reach the two files in the same order. The
  // clock was read before the lock, so two threads may still append in the other order than their
  // timestamps.
  std::lock_guard lock(g_audit_mutex);
  auto dir = settings_dir(folders);
  if (!dir) return std::unexpected("Failed to open audit log: no settings folder is available");
  // A failed local append ends the call before the synced copy is touched.
  if (auto r = append_line(*dir / kAuditFile, line, true); !r) return std::unexpected(r.error());

  // The synced copy is best effort: its failures are not reported.
  if (auto synced = synced_folder(get_app_settings(folders))) {
    if (platform::create_private_directories(synced->path)) (void)append_line(synced->path / kAuditFile, line, false);
  }
  return entry;
}

}  // namespace

std::string audit_details_json(const AuditDetails& details) { return record_details(details); }

std::expected<AuditEntry, std::string> append_audit_entry(std::string_view action,
                                                          std::optional<std::string_view> document,
                                                          const AuditDetails& details, const UserFolders& folders) {
  return append_entry(action, document, record_details(details), folders);
}

std::expected<AuditEntry, std::string> append_audit_entry(std::string_view action,
                                                          std::optional<std::string_view> document,
                                                          const json::Value& details, const UserFolders& folders) {
  // Details of free shape can nest deeper than the writer allows. That is found before the log is
  // opened, so nothing is appended.
  auto compact = compact_details(details);
  if (!compact) return std::unexpected("recursion limit exceeded");
  return append_entry(action, document, std::move(*compact), folders);
}

std::expected<std::vector<AuditEntry>, CommandError> get_audit_log(std::uint64_t limit, const UserFolders& folders) {
  std::vector<AuditEntry> entries;
  auto dir = settings_dir(folders);
  // Without a settings folder the listing is empty, whereas appending reports the same case as an
  // error.
  if (!dir) return entries;
  std::expected<std::optional<std::string>, CommandError> text;
  {
    // The lock covers only the reading; the parsing below works on a private copy and does not
    // hold up appends.
    std::lock_guard lock(g_audit_mutex);
    text = read_log(*dir / kAuditFile);
  }
  if (!text) return std::unexpected(text.error());
  if (!*text) return entries;
  std::string_view rest = **text;
  // A line that does not read (torn by a crash, damaged, not UTF-8) is
  // passed over; the entries after it are still listed.
  while (!rest.empty()) {
    // A last line without a line feed gives npos: substr then takes all that is left, and `rest`
    // becomes empty, which ends the loop.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  // The file grows at its end, so reversing puts the newest first, and cutting afterwards drops
  // the oldest. The limit counts only the lines that parsed, and the whole log is parsed whatever
  // the limit.
  std::reverse(entries.begin(), entries.end());
  if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
  return entries;
}

std::string csv_escape(std::string_view text) {
  // A carriage return is quoted too: left bare it ends the row for most
  // CSV readers.
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  // The field is wrapped in quotes and each quote inside is doubled, so a"b becomes "a""b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::expected<std::uint64_t, CommandError> export_audit_log_csv(const fs::path& path, const UserFolders& folders) {
  auto entries = get_audit_log(kMaxAuditExport, folders);
  if (!entries) return std::unexpected(entries.error());
  std::string out = std::string(kAuditCsvHeader) + "\n";
  for (const auto& e : *entries) {
    // Must follow the column order of kAuditCsvHeader, where device_id comes before details,
    // unlike in the JSON entry. A missing document gives an empty field, the same as an empty
    // name. The views point into `entries`, which outlives them.
    const std::array<std::string_view, 7> fields = {e.id,    e.timestamp, e.action,  e.actor,
                                                    e.document ? std::string_view(*e.document) : std::string_view{},
                                                    e.device_id, e.details};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      out += csv_escape(fields[i]);
    }
    out += '\n';
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(out.data());
  // The text is complete before the file is written, so a failure to read the log leaves an
  // existing file at `path` as it was.
  auto written = engine::write_file_atomic(path, engine::ByteSpan(data, out.size()), kPrivateFile);
  if (!written) return std::unexpected(system_error(written.error(), os_error_text(written.error())));
  // Counts the entries only, without the header row.
  return entries->size();
}

}  // namespace parvela::app
