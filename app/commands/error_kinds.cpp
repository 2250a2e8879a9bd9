/*
 * Turns system-call and engine failures into command errors by passing both through engine_error,
 * so the error code is chosen in one place.
 */
#include "app/commands/error_kinds.h"

#include <utility>

#include <fmt/format.h>

#include "app/commands/state.h"

namespace parvela::app {

CommandError os_error(const std::error_code& error, std::string text) {
  engine::PdfError io = engine::PdfError::io(std::string());
  // Only the system's own categories carry an error number.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    // Other categories keep the value PdfError::io set, since their numbers are not errno values.
    io.os_error = error.value();
  }
  return engine_error(io, std::move(text));
}

CommandError redactions_not_applied(const engine::PdfError& error) {
  return engine_error(error, fmt::format("Failed to apply pending redactions: {}", engine_error_text(error)));
}

}  // namespace parvela::app
