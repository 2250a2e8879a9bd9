// The audit log: audit.jsonl in the settings folder, one compact JSON entry
// per line, only ever appended to; with synchronisation on each line also
// goes to a copy in the sync folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/audit_details.h"
#include "app/records/json_value.h"

#include "app/stores/settings.h"

namespace parvela::app {

inline constexpr std::uint64_t kDefaultAuditLimit = 200;
inline constexpr std::uint64_t kMaxAuditExport = 10000;
inline constexpr std::string_view kAuditCsvHeader = "id,timestamp,action,actor,document,device_id,details";

struct AuditEntry {
  std::string id;
  std::string timestamp;
  std::string action;
  std::string actor;
  std::optional<std::string> document;
  // The details as compact JSON text, object members in ascending key order.
  std::string details = "null";
  std::string device_id;

  bool operator==(const AuditEntry&) const = default;
};

// Appends one entry and gives it. Callers drop the result: a failing log
// must never fail the operation it records.
std::expected<AuditEntry, std::string> append_audit_entry(std::string_view action,
                                                          std::optional<std::string_view> document,
                                                          const AuditDetails& details,
                                                          const UserFolders& folders = UserFolders::current());
// The same with details of any shape, objects written with their members
// in ascending key order.
std::expected<AuditEntry, std::string> append_audit_entry(std::string_view action,
                                                          std::optional<std::string_view> document,
                                                          const json::Value& details,
                                                          const UserFolders& folders = UserFolders::current());

// The compact JSON of the details, as an entry holds them.
std::string audit_details_json(const AuditDetails& details);

// The newest `limit` entries, newest first. Lines that do not read are
// passed over.
std::expected<std::vector<AuditEntry>, CommandError> get_audit_log(
    std::uint64_t limit = kDefaultAuditLimit, const UserFolders& folders = UserFolders::current());

// Writes the newest kMaxAuditExport entries to `path` as CSV and gives how
// many were written.
std::expected<std::uint64_t, CommandError> export_audit_log_csv(const std::filesystem::path& path,
                                                               const UserFolders& folders = UserFolders::current());

// One CSV field.
std::string csv_escape(std::string_view text);

// RFC 3339 in UTC for a time in nanoseconds since 1970, with a fraction of
// 3, 6 or 9 digits only when the second is not whole.
std::string format_audit_timestamp(std::int64_t unix_nanos);
// The user named in new entries.
std::string audit_actor();

// The compact JSON of one entry and of a listing.
std::string audit_entry_json(const AuditEntry& entry);
std::string to_json(const std::vector<AuditEntry>& entries);

}  // namespace parvela::app
