// Wires the application's own subsystems into the command layer's
// services at start-up: the program and the headless driver both call it.
#pragma once

#include "app/commands/state.h"

namespace parvela::app {

// Audit entries go to the user's audit log; saving and byte export apply
// pending redaction marks first.
void install_app_services(AppState& state);

}  // namespace parvela::app
