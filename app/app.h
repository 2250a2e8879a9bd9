// The application's entry.
#pragma once

namespace parvela::app {

// Runs the program with its command line; returns the exit code.
int run(int argc, char** argv);

}  // namespace parvela::app
