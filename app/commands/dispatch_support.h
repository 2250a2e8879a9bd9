// What the command files share to declare their commands: the call
// context, keyed argument reading, answer encoding and the entry type. Only
// the dispatch and the command-group files include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/records/json_record.h"
#include "app/records/json_value.h"
#include "app/records/records.h"
#include "app/records/ts_types.h"
#include "platform/system/path_rules.h"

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
// Absolute is by the rule of the system the program was built for; the
// overload with a flavour applies another system's rule.
std::optional<std::string> path_refusal(std::string_view key, const json::Value& value);
std::optional<std::string> path_refusal(std::string_view key, const json::Value& value,
                                        platform::PathFlavour flavour);

// Reads one keyed argument with `read` (JSON value to Expected<T>). A
// std::optional argument is none when its key is absent or null; anything
// else is required.
template <class T, class Reader>
CommandResult<T> read_arg(const Context& c, std::string_view key, Reader read) {
  const std::string& cmd = c.call.name;
  if (c.call.bytes_payload) {
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      if (c.call.bytes) return *c.call.bytes;
    }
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

// Whether a value is written as a record, a list of records or an optional
// record (to_json, by the record's JSON form) rather than as a plain value
// (json::write): any class but a text, a JSON value or a fixed array.
template <class T>
struct IsRecordAnswer
    : std::bool_constant<std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, json::Value>> {
};
template <class T, std::size_t N>
struct IsRecordAnswer<std::array<T, N>> : std::false_type {};
template <class T>
struct IsRecordAnswer<std::vector<T>> : IsRecordAnswer<T> {};
template <class T>
struct IsRecordAnswer<std::optional<T>> : IsRecordAnswer<T> {};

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

// How a command runs: in call order on the serial thread, as a task on the
// task pool, as a task on the page pool (the images of the pages on view,
// newest first), as a task on the thumbnail pool (where the command does
// its rendering itself), or at once on the calling thread (cancelling must
// reach an OCR run that holds the serial thread, and exiting must not queue
// behind the work it ends).
enum class Run : std::uint8_t { kSerial, kTask, kPages, kThumbnails, kAtOnce };

// ---------------------------------------------------------------------------
// Requests: the keyed arguments of a command, in the order they are read.

template <class T>
using ArgReader = CommandResult<T> (*)(const Context&, std::string_view key);

template <class T>
struct Key {
  using type = T;
  std::string_view name;
  ArgReader<T> read;
  // Overwritten in the call's arguments once read (passwords).
  bool secret = false;
};

// A plain value argument.
template <class T>
Key<T> key(std::string_view name) {
  return {name, &arg<T>};
}
// A record argument, read by the record's own reader.
template <class T>
Key<T> record_key(std::string_view name) {
  return {name, &record_arg<T>};
}
// An argument with a reader of its own.
template <class T>
Key<T> key(std::string_view name, ArgReader<T> read) {
  return {name, read};
}
// A secret: wiped from the call's arguments once read, whether or not the
// call goes on.
template <class T>
Key<T> secret_key(std::string_view name, ArgReader<T> read = &arg<T>) {
  return {name, read, true};
}

// A record argument read by the record's own decode_arg(command, args)
// (R's, when it reads a list of R), whose texts name the key themselves; a
// refusal is "invalid_argument".
template <class T, class R = T>
CommandResult<T> decoded_arg(const Context& c, std::string_view /*key*/) {
  auto value = R::decode_arg(c.call.name, c.args);
  if (!value) return invalid_args(value.error().display());
  return std::move(*value);
}
template <class T, class R = T>
Key<T> decoded_key(std::string_view name) {
  return {name, &decoded_arg<T, R>};
}

template <class... T>
struct Request {
  std::tuple<Key<T>...> keys;
};

template <class... T>
Request<T...> request(Key<T>... keys) {
  return {{std::move(keys)...}};
}

// Overwrites a secret text inside the call's arguments, or a secret text.
void wipe_arg(Context& c, std::string_view key);
void wipe_text(std::string& text);

// Reads every key in order; the first failure ends the reading.
template <class... T>
std::expected<std::tuple<T...>, CommandError> read_request(Context& c, const Request<T...>& r) {
  std::tuple<std::optional<T>...> got;
  std::optional<CommandError> failure;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(... && [&] {
      const auto& k = std::get<I>(r.keys);
      auto value = k.read(c, k.name);
      if (k.secret) wipe_arg(c, k.name);
      if (!value) {
        failure = std::move(value).error();
        return false;
      }
      std::get<I>(got).emplace(std::move(*value));
      return true;
    }());
  }(std::index_sequence_for<T...>{});
  if (failure) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using V = std::tuple_element_t<I, std::tuple<T...>>;
            if constexpr (std::is_same_v<V, std::string>) {
              if (std::get<I>(r.keys).secret && std::get<I>(got)) wipe_text(*std::get<I>(got));
            } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
              if (std::get<I>(r.keys).secret && std::get<I>(got) && *std::get<I>(got)) wipe_text(**std::get<I>(got));
            }
          }(),
          ...);
    }(std::index_sequence_for<T...>{});
    return std::unexpected(std::move(*failure));
  }
  return std::apply([](auto&&... v) { return std::tuple<T...>(std::move(*v)...); }, std::move(got));
}

// ---------------------------------------------------------------------------
// Answers

template <class R>
struct AnswerType {
  using type = R;
};
template <class T, class E>
struct AnswerType<std::expected<T, E>> {
  using type = T;
};

// Answers a body's result: a result with an error answers the error, a
// value its JSON, a body with no value null.
template <class R>
Answer answer_of(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Answer>) {
    return std::forward<R>(result);
  } else if constexpr (requires { result.has_value(); result.error(); }) {
    return reply(std::forward<R>(result));
  } else {
    return encode(result);
  }
}

// ---------------------------------------------------------------------------
// Commands

struct ArgInfo {
  std::string key;
  std::string type;  // TypeScript
  bool optional = false;
};

using Handler = std::function<Answer(Context&)>;

struct Command {
  std::string_view name;
  Run run = Run::kSerial;
  Handler handler;
  std::vector<ArgInfo> args;
  std::string answer;  // TypeScript
  // Add the records the arguments and the answer name.
  std::vector<TsCollect> inputs;
  std::vector<TsCollect> records;

  // For a body that answers with a prepared Answer: its answer's form, as
  // a value type or in TypeScript.
  template <class T>
  Command&& answers() && {
    answer = TsType<T>::name();
    records.push_back(&TsType<T>::collect);
    return std::move(*this);
  }
  Command&& answers(std::string type) && {
    answer = std::move(type);
    return std::move(*this);
  }
};

using CommandList = std::vector<Command>;

// A command: its name, its request (the keys it reads, in order), and its
// body, which takes the call context and the values read. The body answers
// a CommandResult<T> (or a std::expected with a text error), a plain value,
// nothing (null), or a prepared Answer (then say its form with answers()).
template <class... T, class Body>
Command command(std::string_view name, Request<T...> req, Body body, Run run = Run::kSerial) {
  using Result = std::invoke_result_t<Body&, Context&, T&&...>;
  Command out;
  out.name = name;
  out.run = run;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (out.args.push_back(
         ArgInfo{std::string(std::get<I>(req.keys).name), TsType<T>::name(true), json::kIsOptional<T>}),
     ...);
    (out.inputs.push_back(&TsType<T>::collect), ...);
  }(std::index_sequence_for<T...>{});
  if constexpr (std::is_same_v<Result, Answer>) {
    out.answer = "unknown";
  } else {
    out.answer = TsType<typename AnswerType<Result>::type>::name();
    out.records.push_back(&TsType<typename AnswerType<Result>::type>::collect);
  }
  out.handler = [req = std::move(req), body = std::move(body)](Context& c) -> Answer {
    auto values = read_request(c, req);
    if (!values) return Answer::error(std::move(values).error());
    return std::apply(
        [&](auto&&... v) -> Answer {
          if constexpr (std::is_void_v<Result>) {
            body(c, std::move(v)...);
            return Answer::value("null");
          } else {
            return answer_of(body(c, std::move(v)...));
          }
        },
        std::move(*values));
  };
  return out;
}

// A command that reads no keyed argument.
template <class Body>
  requires std::is_invocable_v<Body&, Context&>
Command command(std::string_view name, Body body, Run run = Run::kSerial) {
  return command(name, request(), std::move(body), run);
}

// The command groups, one per file; the dispatch table is their union.
CommandList core_command_entries();
CommandList page_image_command_entries();
CommandList document_command_entries();
CommandList record_command_entries();
CommandList app_service_command_entries();
CommandList redaction_command_entries();
CommandList text_command_entries();
CommandList compare_command_entries();
CommandList text_edit_command_entries();
CommandList annotation_command_entries();
CommandList page_addition_command_entries();
CommandList optimize_command_entries();
CommandList form_command_entries();
CommandList signing_command_entries();
CommandList ai_command_entries();
CommandList signature_image_command_entries();
CommandList signing_token_command_entries();
CommandList ocr_command_entries();
CommandList scan_command_entries();
CommandList ocr_pack_command_entries();
CommandList cloud_command_entries();
CommandList convert_import_command_entries();
CommandList convert_export_command_entries();

// The window the call came from, or else the stored application handle.
std::shared_ptr<Shell> handle_of(const Context& c);

}  // namespace parvela::app::dispatch_detail
