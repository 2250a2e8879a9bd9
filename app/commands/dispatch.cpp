#include "app/commands/dispatch.h"
#include "app/commands/dispatch_support.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <type_traits>

#include <fmt/format.h>

#include "app/commands/metadata.h"
#include "app/commands/open.h"
#include "app/commands/save.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "app/records/json_record.h"
#include "app/records/records.h"
#include "engine/crypto/crypto.h"
#include "engine/syntax/log.h"

namespace parvela::app {

namespace dispatch_detail {

std::shared_ptr<Shell> handle_of(const Context& c) { return c.call.window ? c.call.window : app_handle(c.state); }

void run_exit_app(Context& c) {
  // A save that is being written is allowed to finish: ending the process
  // in the middle would leave no file, or an unsaved document behind.
  (void)c.state.save_in_progress->wait_until_clear(std::chrono::steady_clock::now() + kExitSaveWait);
  log::info(kCommandsLog, "exit_app: ending the application");
  if (auto handle = handle_of(c)) handle->exit(0);
}

namespace {

// What the open commands answer, in TypeScript.
constexpr std::string_view kOpenedAnswer = "DocInfo & { repaired?: true }";

// An open answers the summary of the tab it shows, and a file that had to be
// repaired says so with one more key; every other open answers the summary
// alone, as it always has.
Answer opened_answer(CommandResult<OpenedDocument> result) {
  if (!result) return Answer::error(std::move(result).error());
  Answer answer = encode(result->info);
  // A record's JSON is one object: the key goes before its closing brace.
  if (answer.ok && result->repaired && answer.text.ends_with('}')) {
    answer.text.pop_back();
    answer.text += R"(,"repaired":true})";
  }
  return answer;
}

}  // namespace

CommandList core_command_entries() {
  using U8List = std::vector<std::uint8_t>;
  using OptText = std::optional<std::string>;
  return {
      // Undo and redo
      command("undo", [](Context& c) { return undo(c.state); }),
      command("redo", [](Context& c) { return redo(c.state); }),
      command("can_undo", [](Context& c) { return can_undo(c.state); }),
      command("can_redo", [](Context& c) { return can_redo(c.state); }),
      command("begin_undo_group", [](Context& c) { begin_undo_group(c.state); }),
      command("end_undo_group", [](Context& c) { end_undo_group(c.state); }),
      // Tabs
      command("switch_tab", request(key<std::string>("tabId")),
              [](Context& c, std::string id) { return switch_tab(c.state, id); }),
      command("close_tab", request(key<std::string>("tabId")),
              [](Context& c, std::string id) { return close_tab(c.state, id); }),
      command("close_document", [](Context& c) { return close_document(c.state); }),
      command("get_tabs", [](Context& c) { return get_tabs(c.state); }),
      command("get_unsaved_tabs", [](Context& c) { return get_unsaved_tabs(c.state); }),
      command("is_document_dirty", [](Context& c) { return is_document_dirty(c.state); }),
      // Opening, start-up request and metadata
      command("open_pdf", request(key<std::string>("path")),
              [](Context& c, std::string path) { return opened_answer(open_pdf(c.state, path)); })
          .answers(std::string(kOpenedAnswer)),
      command("open_pdf_bytes", request(key<U8List>("data")),
              [](Context& c, U8List data) { return opened_answer(open_pdf_bytes(c.state, data)); })
          .answers(std::string(kOpenedAnswer)),
      command("open_pdf_with_password", request(key<std::string>("path"), secret_key<std::string>("password")),
              [](Context& c, std::string path, std::string password) {
                auto result = open_pdf_with_password(c.state, path, password);
                engine::crypto::wipe(password);
                return opened_answer(std::move(result));
              })
          .answers(std::string(kOpenedAnswer)),
      command("create_new", [](Context& c) { return create_new(c.state); }),
      command(
          "open_pdf_progressive", request(key<std::string>("path")),
          [](Context& c, std::string path) {
            auto window = handle_of(c);
            if (!window) return Answer::error(CommandError(internal_error_text("the call has no window")));
            return opened_answer(open_pdf_progressive(c.state, c.runtime, *window, path));
          },
          Run::kTask)
          .answers(std::string(kOpenedAnswer)),
      command("get_startup_file", [](Context& c) { return get_startup_file(c.state); }),
      command("get_doc_info", [](Context& c) { return get_doc_info(c.state); }),
      command("get_metadata", [](Context& c) { return get_metadata(c.state); }),
      command("set_metadata", request(key<std::string>("key"), key<std::string>("value")),
              [](Context& c, std::string k, std::string value) { return set_metadata(c.state, k, value); }),
      // Saving and exporting
      command("save_pdf",
              request(key<OptText>("path"), key<std::optional<bool>>("invalidateSignatures"),
                      key<std::optional<bool>>("overwriteChanged")),
              [](Context& c, OptText path, std::optional<bool> signatures, std::optional<bool> overwrite) {
                return save_pdf(handle_of(c), c.state, c.runtime, path,
                                SaveConsent{signatures.value_or(false), overwrite.value_or(false)});
              }),
      command(
          "save_pdf_and_wait",
          request(key<OptText>("path"), key<std::optional<bool>>("invalidateSignatures"),
                  key<std::optional<bool>>("overwriteChanged")),
          [](Context& c, OptText path, std::optional<bool> signatures, std::optional<bool> overwrite) {
            return save_pdf_and_wait(handle_of(c), c.state, c.runtime, path,
                                     SaveConsent{signatures.value_or(false), overwrite.value_or(false)});
          },
          Run::kTask),
      command("export_bytes", [](Context& c) { return export_bytes(c.state); }),
      // Answered by the dispatch itself
      command("cancel_ocr", [](Context& c) { c.state.ocr_cancel->store(true); }, Run::kAtOnce),
      command("exit_app", run_exit_app, Run::kAtOnce),
  };
}

void wipe_arg(Context& c, std::string_view key) {
  if (json::Value* v = c.args.find(key)) {
    if (std::string* text = v->as_string()) engine::crypto::wipe(*text);
  }
}

void wipe_text(std::string& text) { engine::crypto::wipe(text); }


}  // namespace dispatch_detail

namespace {

using dispatch_detail::Command;
using dispatch_detail::Context;
using dispatch_detail::Run;

const std::map<std::string_view, Command>& table() {
  static const std::map<std::string_view, Command> kTable = [] {
    std::map<std::string_view, Command> all;
    for (auto group : {dispatch_detail::core_command_entries, dispatch_detail::page_image_command_entries,
                       dispatch_detail::document_command_entries, dispatch_detail::record_command_entries,
                       dispatch_detail::app_service_command_entries,
                       dispatch_detail::redaction_command_entries, dispatch_detail::text_command_entries,
                       dispatch_detail::compare_command_entries,
                       dispatch_detail::text_edit_command_entries,
                       dispatch_detail::annotation_command_entries,
                       dispatch_detail::page_addition_command_entries,
                       dispatch_detail::optimize_command_entries,
                       dispatch_detail::form_command_entries,
                       dispatch_detail::signing_command_entries,
                       dispatch_detail::ai_command_entries,
                       dispatch_detail::signature_image_command_entries,
                       dispatch_detail::signing_token_command_entries,
                       dispatch_detail::ocr_command_entries,
                       dispatch_detail::scan_command_entries,
                       dispatch_detail::ocr_pack_command_entries,
                       dispatch_detail::cloud_command_entries,
                       dispatch_detail::convert_import_command_entries,
                       dispatch_detail::convert_export_command_entries}) {
      for (auto& cmd : group()) {
        const std::string_view name = cmd.name;
        if (!all.emplace(name, std::move(cmd)).second)
          log::warn(kCommandsLog, fmt::format("command {} is declared twice", name));
      }
    }
    return all;
  }();
  return kTable;
}

// `queued` is when the call was handed to its thread: the log tells the time
// it waited there from the time its body took.
void run_call(AppState& state, Runtime& runtime, const Command& command, const Call& call,
              std::chrono::steady_clock::time_point queued) {
  const auto start = std::chrono::steady_clock::now();
  Answer answer;
  try {
    // Arguments that are not JSON (or not UTF-8) are refused whole, before
    // any keyed read could call a key missing that was sent.
    auto args = call.parsed_args ? json::Expected<json::Value>(std::move(*call.parsed_args))
                                 : json::Value::parse(call.payload_json);
    if (!args && !call.bytes_payload) {
      answer = Answer::error({ErrorCode::kInvalidArgument, "invalid request body: " + args.error().display()});
    } else {
      Context c{state, runtime, call, std::move(args).value_or(json::Value())};
      answer = command.handler(c);
    }
  } catch (const std::exception& e) {
    answer = Answer::error(internal_error_text(e.what()));
  } catch (...) {
    answer = Answer::error(internal_error_text("unknown exception"));
  }
  // The name and the outcome only: arguments and answers may hold document
  // text or passwords.
  if (log::enabled(kCommandsLog, log::Level::Debug)) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double, std::milli> waited = start - queued;
    log::debug(kCommandsLog, fmt::format("{}: {} in {:.1f} ms, after {:.1f} ms queued", call.name,
                                         answer.ok ? "ok" : "error", took.count(), waited.count()));
  }
  if (call.respond) call.respond(std::move(answer));
}

}  // namespace

std::optional<std::string> dispatch_detail::path_refusal(std::string_view key, const json::Value& value) {
  return path_refusal(key, value, platform::host_path_flavour());
}

std::optional<std::string> dispatch_detail::path_refusal(std::string_view key, const json::Value& value,
                                                         platform::PathFlavour flavour) {
  static constexpr std::string_view kPathKeys[] = {"path", "paths", "savePath", "outputDir", "outputPath"};
  if (std::find(std::begin(kPathKeys), std::end(kPathKeys), key) == std::end(kPathKeys)) return std::nullopt;
  auto check = [flavour](const json::Value& v) -> std::optional<std::string> {
    const std::string* found = v.as_string();
    if (!found) return std::nullopt;
    const std::string& text = *found;
    if (text.find('\0') != std::string::npos) return std::string("the path contains a NUL character");
    switch (platform::path_form(text, flavour)) {
      case platform::PathForm::kAbsolute: return std::nullopt;
      case platform::PathForm::kRelative: return fmt::format("the path must be absolute: {}", text);
      case platform::PathForm::kDevice: return fmt::format("the path names a device, not a file: {}", text);
    }
    return std::nullopt;
  };
  if (!value.is_array()) return check(value);
  for (const json::Value& item : *value.as_array()) {
    if (auto refused = check(item)) return refused;
  }
  return std::nullopt;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& [name, command] : table()) out.push_back(name);
  return out;
}

bool dispatch_command(AppState& state, Runtime& runtime, Call call) {
  if (call.name.size() < 4 || call.name.size() > 24) return false;
  const auto& commands = table();
  auto it = commands.find(call.name);
  if (it == commands.end()) return false;
  const Command& command = it->second;
  if (command.run == Run::kAtOnce) {
    run_call(state, runtime, command, call, std::chrono::steady_clock::now());
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  ThreadPool& pool = command.run == Run::kSerial       ? runtime.serial()
                     : command.run == Run::kPages      ? runtime.pages()
                     : command.run == Run::kThumbnails ? runtime.thumbnails()
                                                       : runtime.tasks();
  const auto queued = std::chrono::steady_clock::now();
  pool.post([&state, &runtime, &command, shared, queued] { run_call(state, runtime, command, *shared, queued); });
  return true;
}

std::string command_table_typescript() {
  std::string out =
      "// The back end's command table: each command's argument keys and types,\n"
      "// its answer, and the records they name as the back end writes them.\n"
      "// Written by tools/command-table on every build; the suite fails when\n"
      "// the copy in the tree differs from the table. Do not edit by hand.\n"
      "\n"
      "export interface Commands {\n";
  // Answers written by hand rather than as records name the front end's
  // own types of them (R.).
  bool names_front_end_types = false;
  TsRecords records;
  for (const auto& [name, command] : table()) {
    out += fmt::format("  {}: {{\n    args: {{", name);
    for (const auto& a : command.args) {
      out += fmt::format(" {}{}: {};", a.key, a.optional ? "?" : "", a.type);
    }
    out += command.args.empty() ? "};\n" : " };\n";
    out += fmt::format("    answer: {};\n  }};\n", command.answer);
    if (command.answer.find("R.") != std::string::npos) names_front_end_types = true;
    for (TsCollect collect : command.inputs) collect(records, true);
    for (TsCollect collect : command.records) collect(records, false);
  }
  out += "}\n";
  for (const auto& [name, record] : records) {
    out += fmt::format("\nexport interface {} {{\n", name);
    for (const TsField& f : record.fields) out += fmt::format("  {}: {};\n", f.key, f.type);
    out += "}\n";
  }
  if (names_front_end_types) {
    const std::string lead = "\nexport interface Commands {";
    out.insert(out.find(lead), "\nimport type * as R from \"./types\";\n");
  }
  return out;
}


}  // namespace parvela::app
