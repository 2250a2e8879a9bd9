/*
 * Reads and writes text entries of the Info dictionary, which the trailer names by reference.
 * Reading goes through info_dict, and an absent or wrongly typed entry counts as missing, not as
 * an error. set_info changes the document it is given; set_metadata runs it as an edit of the
 * active document, and get_metadata reads under the document lock.
 */
#include "app/commands/metadata.h"

#include <array>
#include <cstdint>

#include "app/commands/undo.h"
#include "app/records/json.h"
#include "engine/fonts/text_string.h"

namespace parvela::app {

namespace {

std::optional<std::string> info_string(const engine::Document& doc, std::string_view key) {
  const engine::Dictionary* info = info_dict(doc);
  if (!info) return std::nullopt;
  const engine::Object* value = info->get(key);
  if (!value) return std::nullopt;
  const std::string* bytes = value->as_string();
  if (!bytes) return std::nullopt;
  return engine::decode_text_string(*bytes);
}

constexpr std::array<std::string_view, 4> kMoreInfoKeys = {"Subject", "Keywords", "Creator", "Producer"};

}  // namespace

const engine::Dictionary* info_dict(const engine::Document& doc) {
  const engine::Object* entry = doc.trailer.get("Info");
  if (!entry) return nullptr;
  // Only an indirect reference is followed, so a dictionary placed directly in the trailer reads
  // as no Info at all.
  auto id = entry->as_reference();
  if (!id) return nullptr;
  // The pointer refers into the document, so it must not be kept past a change to it or past the
  // caller's lock.
  return doc.object(*id).as_dictionary();
}

std::optional<std::string> info_title(const engine::Document& doc) { return info_string(doc, "Title"); }
std::optional<std::string> info_author(const engine::Document& doc) { return info_string(doc, "Author"); }

bool set_info(engine::Document& doc, std::string_view key, std::string_view value) {
  engine::Object text = engine::Object::string(engine::encode_text_string(value));
  const engine::Object* entry = doc.trailer.get("Info");
  if (!entry) {
    std::uint64_t number = doc.next_object_number;
    // The stored next number may lag behind the numbers in use, so the larger one wins: with
    // objects up to 12 and a next number of 10, the new object gets 13. Taking 10 could replace an
    // existing object.
    if (!doc.objects.empty()) number = std::max(number, doc.objects.rbegin()->first.id + 1);
    engine::Dictionary info;
    info.set(std::string(key), std::move(text));
    engine::ObjectId id{number, 0};
    doc.replace_object(id, engine::Object::dictionary(std::move(info)));
    doc.next_object_number = number + 1;
    doc.trailer.set("Info", engine::Object::reference(id));
    return true;
  }
  auto id = entry->as_reference();
  if (!id) return false;
  // Works on a copy that is put back at the end, so the failure return below leaves the document
  // untouched.
  engine::Object updated = doc.object(*id);
  engine::Dictionary* info = updated.as_dictionary_mut();
  if (!info) return false;
  info->set(std::string(key), std::move(text));
  doc.replace_object(*id, std::move(updated));
  return true;
}

CommandResult<std::map<std::string, std::string>> get_metadata(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  std::map<std::string, std::string> out;
  if (auto title = info_title(**doc)) out["Title"] = *title;
  if (auto author = info_author(**doc)) out["Author"] = *author;
  if (const engine::Dictionary* info = info_dict(**doc)) {
    for (std::string_view key : kMoreInfoKeys) {
      const engine::Object* value = info->get(key);
      // An entry that is not a string is left out of the map, just like an absent one.
      if (value && value->as_string()) out[std::string(key)] = engine::decode_text_string(*value->as_string());
    }
  }
  return out;
}

CommandResult<void> set_metadata(AppState& state, const std::string& key, const std::string& value) {
  // Ungated and not audited; an Info entry that cannot take the value is
  // reported rather than recorded as an edit that changed nothing.
  return edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    // The key is not checked against the six that get_metadata returns, so an entry can be set
    // that does not show up there.
    if (!set_info(doc, key, value))
      return command_error(ErrorCode::kDamaged, "The document information entry is not a dictionary");
    return {};
  });
}

}  // namespace parvela::app
