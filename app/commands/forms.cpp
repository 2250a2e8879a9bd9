/*
 * Prepares the input for the engine's form functions and carries their results back as command
 * results. Changes run inside edit_active_document, each with its own gate and a lambda that turns
 * an engine failure into a command error. The two queries instead take the document lock
 * themselves and fail when nothing is open.
 */
#include "app/commands/forms.h"

#include <cmath>

#include "app/commands/text_edit.h"

namespace parvela::app {

namespace {

// The smaller of two corners; a NaN corner gives way to the other one.
double smaller(double a, double b) {
  // std::min alone would depend on the argument order, because comparisons with NaN are false:
  // min(NaN, 5) gives NaN, while min(5, NaN) gives 5.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

engine::annotations::FormFieldSpec form_field_spec(const std::string& field_type, const std::string& name,
                                      std::uint64_t page_index, double x1, double y1, double x2, double y2,
                                      const std::vector<std::string>& options) {
  engine::annotations::FormFieldSpec spec;
  spec.name = name;
  spec.page_index = page_index;
  // The corners may come in either order: x1 = 300 and x2 = 100 give x = 100 and width 200.
  spec.x = smaller(x1, x2);
  spec.y = smaller(y1, y2);
  spec.width = std::abs(x2 - x1);
  spec.height = std::abs(y2 - y1);
  if (field_type == "combo") {
    spec.kind = engine::annotations::FormFieldKind::ComboBox;
    spec.flags = engine::annotations::kFieldFlagCombo;
    spec.font_size = 12;
    spec.options = options;
  } else if (field_type == "checkbox") {
    spec.kind = engine::annotations::FormFieldKind::CheckBox;
    spec.font_size = 0;
  } else {
    // Any other field_type, an unknown word included, becomes a text field rather than an error.
    // The options are dropped then, since only a combo box copies them.
    spec.kind = engine::annotations::FormFieldKind::Text;
    spec.font_size = 12;
  }
  return spec;
}

CommandResult<void> add_form_field(AppState& state, const std::string& field_type, const std::string& name,
                                   std::uint64_t page_index, double x1, double y1, double x2, double y2,
                                   const std::vector<std::string>& options) {
  const engine::annotations::FormFieldSpec spec =
      form_field_spec(field_type, name, page_index, x1, y1, x2, y2, options);
  EditOptions edit;
  edit.gate = Gate::kModify;
  return edit_active_document(state, edit, [&](engine::Document& doc) -> CommandResult<void> {
    auto added = engine::annotations::add_form_field(doc, spec);
    if (!added) return std::unexpected(engine_error(added.error()));
    return {};
  });
}

CommandResult<std::vector<engine::annotations::FormField>> get_form_fields(AppState& state) {
  // The guard lives until the returned list has been built, so the document stays locked for the
  // whole read.
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return engine::annotations::form_fields(**doc);
}

CommandResult<std::optional<std::string>> get_field_value(AppState& state, const std::string& name) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return engine::annotations::field_value(**doc, name);
}

CommandResult<void> set_field_value(AppState& state, const std::string& name, const std::string& value) {
  EditOptions edit;
  // Filling asks for kFill where adding a field and flattening ask for kModify, so a document can
  // allow one without the other.
  edit.gate = Gate::kFill;
  return edit_active_document(state, edit, [&](engine::Document& doc) -> CommandResult<void> {
    auto set = engine::annotations::set_field_value(doc, name, value, &text_edit_services());
    if (!set) return std::unexpected(engine_error(set.error()));
    return {};
  });
}

CommandResult<engine::annotations::FlattenResult> flatten_pdf(AppState& state, bool invalidate_signatures,
                                                 std::size_t* signatures_removed) {
  engine::annotations::FlattenResult result;
  EditOptions edit;
  edit.gate = Gate::kModify;
  edit.signatures = SignatureGuard{kFlatteningIt, invalidate_signatures, signatures_removed};
  // Captures result by reference, because the counts are not known yet: the edit body below fills
  // them in. The audit therefore has to run after that body, and result has to outlive the edit
  // call.
  edit.audit = [&result](AppState& s) {
    audit_current_document(s, "document_flattened", audit::DocumentFlattened{result.annotations, result.forms});
  };
  auto done = edit_active_document(state, edit, [&](engine::Document& doc) -> CommandResult<void> {
    auto flattened = engine::annotations::flatten(doc, &text_edit_services());
    if (!flattened) return std::unexpected(engine_error(flattened.error()));
    result = *flattened;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return result;
}

}  // namespace parvela::app
