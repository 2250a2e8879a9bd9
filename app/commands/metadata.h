// The document information dictionary: reading the title and author for the
// document summary, and the metadata commands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "engine/document/document.h"

namespace parvela::app {

// The Info dictionary the trailer references, or nullptr.
const engine::Dictionary* info_dict(const engine::Document& doc);

// /Title and /Author when they are string objects in the Info dictionary.
std::optional<std::string> info_title(const engine::Document& doc);
std::optional<std::string> info_author(const engine::Document& doc);
// Sets `key` of the Info dictionary, adding one when the trailer has none.
// False when /Info names something that is not a dictionary.
bool set_info(engine::Document& doc, std::string_view key, std::string_view value);

CommandResult<std::map<std::string, std::string>> get_metadata(AppState& state);
CommandResult<void> set_metadata(AppState& state, const std::string& key, const std::string& value);

}  // namespace parvela::app
