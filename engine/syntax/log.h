// Diagnostics through named loggers. Modules log under their own target;
// nothing but stderr at warning level is set up unless PARVELA_LOG asks for
// another level (trace, debug, info, warn, error, off). Any other value
// keeps the warnings, and the first log call says so. Debug adds the
// commands run and their times, and the files read and written; never
// document text, passwords or keys.
#pragma once

#include <optional>
#include <string_view>

namespace parvela::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// The lowest level written, the same for every target; none writes
// nothing. It starts as PARVELA_LOG says, read once at the first call;
// setting it later is for tests, which silence a sweep over damaged files
// and put the previous threshold back.
std::optional<Level> threshold();
void set_threshold(std::optional<Level> lowest);

// True when a message at `level` for `target` would be written; lets callers
// skip formatting work.
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

inline void warn(std::string_view target, std::string_view message) { write(target, Level::Warn, message); }
inline void debug(std::string_view target, std::string_view message) { write(target, Level::Debug, message); }
inline void info(std::string_view target, std::string_view message) { write(target, Level::Info, message); }
inline void error(std::string_view target, std::string_view message) { write(target, Level::Error, message); }

// Log targets of the engine's modules.
inline constexpr std::string_view kParser = "tamsel_core::parser";
inline constexpr std::string_view kEncryption = "tamsel_core::encryption";

}  // namespace parvela::log
