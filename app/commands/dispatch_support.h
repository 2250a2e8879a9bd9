// What the command files share to declare their commands: the call
// context, keyed argument reading, answer encoding and the entry type. Only
// the dispatch and the command-group files include it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/records/json_record.h"
#include "app/records/json_value.h"
#include "app/records/records.h"

namespace parvela::app::dispatch_detail {

struct Context {
  AppState& state;
  Runtime& runtime;
  const Call& call;
  json::Value args;
};

inline std::string outer_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A refused argument: an "invalid_argument" error.
inline std::unexpected<CommandError> invalid_args(std::string text) {
  return command_error(ErrorCode::kInvalidArgument, std::move(text));
}

// Why a file path argument is refused, or none: a path with a NUL would be
// cut short by the system (writing another file than the one reported), and
// a relative one would depend on the working folder of the back end.
std::optional<std::string> path_refusal(std::string_view key, const json::Value& value);

// Reads one keyed argument with `read` (JSON value to Expected<T>). A
// std::optional argument is none when its key is absent or null; anything
// else is required.
template <class T, class Reader>
CommandResult<T> read_arg(const Context& c, std::string_view key, Reader read) {
  const std::string& cmd = c.call.name;
  if (c.call.bytes_payload) {
    return invalid_args(outer_text(
        key, cmd,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key)));
  }
  const json::Value* value = c.args.find(key);
  if (!value) {
    if constexpr (json::kIsOptional<T>) {
      return T{};
    } else {
      return invalid_args(outer_text(key, cmd, fmt::format("command {} missing required key {}", cmd, key)));
    }
  }
  if (auto refused = path_refusal(key, *value)) return invalid_args(outer_text(key, cmd, *refused));
  auto result = read(*value);
  if (!result) return invalid_args(outer_text(key, cmd, result.error().display()));
  return std::move(*result);
}

// A plain value argument.
template <class T>
CommandResult<T> arg(const Context& c, std::string_view key) {
  return read_arg<T>(c, key, [](const json::Value& v) { return json::parse_value<T>(v); });
}

// A record argument (an object, or an array in field order), read by the
// record's own reader.
template <class T>
CommandResult<T> record_arg(const Context& c, std::string_view key) {
  return read_arg<T>(c, key, [](const json::Value& v) { return from_json_value<T>(v); });
}

// Answers whose JSON form is a record's (to_json) rather than a plain
// value's. A command file that answers another record type specialises
// this for it before its handlers.
template <class T>
struct IsRecordAnswer : std::false_type {};
template <>
struct IsRecordAnswer<DocInfo> : std::true_type {};
template <>
struct IsRecordAnswer<SaveResult> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<TabInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<UnsavedTabInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::optional<DocInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::optional<FileOpenRequest>> : std::true_type {};

template <class T>
Answer encode(const T& value) {
  json::Expected<std::string> text;
  if constexpr (IsRecordAnswer<T>::value) {
    text = to_json(value);
  } else {
    text = json::write(value);
  }
  if (!text) return Answer::error(internal_error_text(text.error().display()));
  return Answer::value(std::move(*text));
}

inline Answer encode(const std::map<std::string, std::string>& value) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  for (const auto& [k, v] : value) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
  return Answer::value(w.take());
}

// A result whose error is a bare text (of a store or a client below the
// commands) answers as an error of no particular kind.
template <class T, class E>
Answer reply(std::expected<T, E> result) {
  if (!result) return Answer::error(CommandError(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return Answer::value("null");
  } else {
    return encode(*result);
  }
}

// Reads the arguments listed as `keys` (types from the body's parameters),
// stops at the first failure, and runs the body with them.
#define PV_ARG(var, type, key)          \
  auto var = arg<type>(c, key);         \
  if (!var) return Answer::error(std::move(var).error())

using Handler = std::function<Answer(Context&)>;

// Which pool a task runs on: the task pool, or the thumbnail pool, where
// the command does its rendering itself.
enum class Lane : std::uint8_t { kTasks, kThumbnails };

// A command: its body, and whether it runs as a task (true) or in call
// order on the serial thread (false).
struct Entry {
  bool task = false;
  Handler run;
  Lane lane = Lane::kTasks;
};

using EntryList = std::vector<std::pair<std::string_view, Entry>>;

// The command groups, one per file; the dispatch table is their union.
EntryList core_command_entries();
EntryList page_image_command_entries();
EntryList document_command_entries();
EntryList record_command_entries();
EntryList app_service_command_entries();
EntryList redaction_command_entries();
EntryList text_command_entries();
EntryList compare_command_entries();
EntryList text_edit_command_entries();
EntryList annotation_command_entries();
EntryList page_addition_command_entries();
EntryList optimize_command_entries();
EntryList form_command_entries();
EntryList signing_command_entries();
EntryList ai_command_entries();
EntryList signature_image_command_entries();
EntryList signing_token_command_entries();
EntryList ocr_command_entries();
EntryList scan_command_entries();
EntryList ocr_pack_command_entries();
EntryList cloud_command_entries();
EntryList convert_import_command_entries();
EntryList convert_export_command_entries();

// The window the call came from, or else the stored application handle.
std::shared_ptr<Shell> handle_of(const Context& c);

}  // namespace parvela::app::dispatch_detail
