// The form commands: creating, listing, reading and filling fields, and
// flattening the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "engine/annotations/flatten.h"
#include "engine/annotations/forms.h"

namespace parvela::app {

CommandResult<void> add_form_field(AppState& state, const std::string& field_type, const std::string& name,
                                   std::uint64_t page_index, double x1, double y1, double x2, double y2,
                                   const std::vector<std::string>& options);
CommandResult<std::vector<engine::annotations::FormField>> get_form_fields(AppState& state);
CommandResult<std::optional<std::string>> get_field_value(AppState& state, const std::string& name);
CommandResult<void> set_field_value(AppState& state, const std::string& name, const std::string& value);
// A signed document is refused unless `invalidate_signatures` says the user
// agreed; `signatures_removed` (when given) then counts the signatures lost.
CommandResult<engine::annotations::FlattenResult> flatten_pdf(AppState& state, bool invalidate_signatures = false,
                                                 std::size_t* signatures_removed = nullptr);

// What add_form_field makes of its arguments.
engine::annotations::FormFieldSpec form_field_spec(const std::string& field_type, const std::string& name,
                                      std::uint64_t page_index, double x1, double y1, double x2, double y2,
                                      const std::vector<std::string>& options);

}  // namespace parvela::app
