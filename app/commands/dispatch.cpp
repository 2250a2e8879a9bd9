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
#include "engine/document/encryption.h"
#include "engine/syntax/log.h"

namespace parvela::app {

namespace dispatch_detail {

std::shared_ptr<Shell> handle_of(const Context& c) { return c.call.window ? c.call.window : app_handle(c.state); }

Answer run_exit_app(Context& c) {
  // A save that is being written is allowed to finish: ending the process
  // in the middle would leave no file, or an unsaved document behind.
  (void)c.state.save_in_progress->wait_until_clear(std::chrono::steady_clock::now() + kExitSaveWait);
  log::info(kCommandsLog, "exit_app: ending the application");
  if (auto handle = handle_of(c)) handle->exit(0);
  return Answer::value("null");
}

EntryList core_command_entries() {
  return {
      // Undo and redo
      {"undo", {false, [](Context& c) { return reply(undo(c.state)); }}},
      {"redo", {false, [](Context& c) { return reply(redo(c.state)); }}},
      {"can_undo", {false, [](Context& c) { return reply(CommandResult<bool>(can_undo(c.state))); }}},
      {"can_redo", {false, [](Context& c) { return reply(CommandResult<bool>(can_redo(c.state))); }}},
      {"begin_undo_group",
       {false, [](Context& c) {
          begin_undo_group(c.state);
          return Answer::value("null");
        }}},
      {"end_undo_group",
       {false, [](Context& c) {
          end_undo_group(c.state);
          return Answer::value("null");
        }}},
      // Tabs
      {"switch_tab",
       {false, [](Context& c) {
          PV_ARG(id, std::string, "tabId");
          return reply(switch_tab(c.state, *id));
        }}},
      {"close_tab",
       {false, [](Context& c) {
          PV_ARG(id, std::string, "tabId");
          return reply(close_tab(c.state, *id));
        }}},
      {"close_document", {false, [](Context& c) { return reply(close_document(c.state)); }}},
      {"get_tabs", {false, [](Context& c) { return reply(CommandResult<std::vector<TabInfo>>(get_tabs(c.state))); }}},
      {"get_unsaved_tabs",
       {false,
        [](Context& c) { return reply(CommandResult<std::vector<UnsavedTabInfo>>(get_unsaved_tabs(c.state))); }}},
      {"is_document_dirty",
       {false, [](Context& c) { return reply(CommandResult<bool>(is_document_dirty(c.state))); }}},
      // Opening, start-up request and metadata
      {"open_pdf",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(open_pdf(c.state, *path));
        }}},
      {"open_pdf_bytes",
       {false, [](Context& c) {
          PV_ARG(data, std::vector<std::uint8_t>, "data");
          return reply(open_pdf_bytes(c.state, *data));
        }}},
      {"open_pdf_with_password",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          PV_ARG(password, std::string, "password");
          auto result = open_pdf_with_password(c.state, *path, *password);
          engine::wipe(*password);
          return reply(std::move(result));
        }}},
      {"create_new", {false, [](Context& c) { return reply(create_new(c.state)); }}},
      {"open_pdf_progressive",
       {true, [](Context& c) {
          PV_ARG(path, std::string, "path");
          auto window = handle_of(c);
          if (!window) return Answer::error(internal_error_text("the call has no window"));
          return reply(open_pdf_progressive(c.state, c.runtime, *window, *path));
        }}},
      {"get_startup_file", {false, [](Context& c) { return reply(get_startup_file(c.state)); }}},
      {"get_doc_info", {false, [](Context& c) { return reply(get_doc_info(c.state)); }}},
      {"get_metadata", {false, [](Context& c) { return reply(get_metadata(c.state)); }}},
      {"set_metadata",
       {false, [](Context& c) {
          PV_ARG(key, std::string, "key");
          PV_ARG(value, std::string, "value");
          return reply(set_metadata(c.state, *key, *value));
        }}},
      // Saving and exporting
      {"save_pdf",
       {false, [](Context& c) {
          PV_ARG(path, std::optional<std::string>, "path");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(save_pdf(handle_of(c), c.state, c.runtime, *path, consent->value_or(false)));
        }}},
      {"save_pdf_and_wait",
       {true, [](Context& c) {
          PV_ARG(path, std::optional<std::string>, "path");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(save_pdf_and_wait(handle_of(c), c.state, c.runtime, *path, consent->value_or(false)));
        }}},
      {"export_bytes", {false, [](Context& c) { return reply(export_bytes(c.state)); }}},
      // Answered by the dispatch itself
      {"cancel_ocr",
       {false, [](Context& c) {
          c.state.ocr_cancel->store(true);
          return Answer::value("null");
        }}},
      {"exit_app", {false, run_exit_app}},
  };
}

}  // namespace dispatch_detail

namespace {

using dispatch_detail::Context;
using dispatch_detail::Entry;
using dispatch_detail::Lane;

const std::map<std::string_view, Entry>& table() {
  static const std::map<std::string_view, Entry> kTable = [] {
    std::map<std::string_view, Entry> all;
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
      for (auto& [name, entry] : group()) {
        if (!all.emplace(name, std::move(entry)).second)
          log::warn(kCommandsLog, fmt::format("command {} is declared twice", name));
      }
    }
    return all;
  }();
  return kTable;
}

// Commands that never wait behind a running body: cancelling must reach an
// OCR run that holds the serial thread, and exiting must not queue behind
// the work it ends.
bool answered_at_once(std::string_view name) { return name == "cancel_ocr" || name == "exit_app"; }

void run_call(AppState& state, Runtime& runtime, const Entry& entry, const Call& call) {
  const auto start = std::chrono::steady_clock::now();
  Answer answer;
  try {
    // Arguments that are not JSON (or not UTF-8) are refused whole, before
    // any keyed read could call a key missing that was sent.
    auto args = json::Value::parse(call.payload_json);
    if (!args && !call.bytes_payload) {
      answer = Answer::error({ErrorCode::kInvalidArgument, "invalid request body: " + args.error().display()});
    } else {
      Context c{state, runtime, call, std::move(args).value_or(json::Value())};
      answer = entry.run(c);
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
    log::debug(kCommandsLog, fmt::format("{}: {} in {:.1f} ms", call.name, answer.ok ? "ok" : "error", took.count()));
  }
  if (call.respond) call.respond(std::move(answer));
}

}  // namespace

std::optional<std::string> dispatch_detail::path_refusal(std::string_view key, const json::Value& value) {
  static constexpr std::string_view kPathKeys[] = {"path", "paths", "savePath", "outputDir", "outputPath"};
  if (std::find(std::begin(kPathKeys), std::end(kPathKeys), key) == std::end(kPathKeys)) return std::nullopt;
  auto check = [](const json::Value& v) -> std::optional<std::string> {
    const std::string* found = v.as_string();
    if (!found) return std::nullopt;
    const std::string& text = *found;
    if (text.find('\0') != std::string::npos) return std::string("the path contains a NUL character");
    if (!text.starts_with('/')) return fmt::format("the path must be absolute: {}", text);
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
  for (const auto& [name, entry] : table()) out.push_back(name);
  return out;
}

bool dispatch_command(AppState& state, Runtime& runtime, Call call) {
  if (call.name.size() < 4 || call.name.size() > 24) return false;
  const auto& commands = table();
  auto it = commands.find(call.name);
  if (it == commands.end()) return false;
  const Entry& entry = it->second;
  if (answered_at_once(call.name)) {
    run_call(state, runtime, entry, call);
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  ThreadPool& pool = !entry.task                     ? runtime.serial()
                     : entry.lane == Lane::kThumbnails ? runtime.thumbnails()
                                                       : runtime.tasks();
  pool.post([&state, &runtime, &entry, shared] { run_call(state, runtime, entry, *shared); });
  return true;
}

}  // namespace parvela::app
