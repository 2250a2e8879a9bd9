#include "engine/syntax/log.h"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/syntax/strings.h"

namespace parvela::log {

namespace {

constexpr std::string_view kLogLog = "parvela::log";

constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels = {{
    {"trace", spdlog::level::trace},
    {"debug", spdlog::level::debug},
    {"info", spdlog::level::info},
    {"warn", spdlog::level::warn},
    {"error", spdlog::level::err},
    {"off", spdlog::level::off},
}};

struct Config {
  spdlog::level::level_enum level = spdlog::level::warn;
  std::string rejected;  // a PARVELA_LOG value that names no level
};

const Config& config() {
  static const Config config = [] {
    Config c;
    const char* env = std::getenv("PARVELA_LOG");
    if (!env || !*env) return c;
    std::string name(env);
    name = engine::ascii_lowercase(name);
    for (const auto& [known, level] : kLevels) {
      if (name == known) {
        c.level = level;
        return c;
      }
    }
    // A misspelt level must not silence the warnings it was meant to add to.
    c.rejected = env;
    return c;
  }();
  return config;
}

// The threshold in force: PARVELA_LOG's until set_threshold changes it.
std::atomic<spdlog::level::level_enum>& current_level() {
  static std::atomic<spdlog::level::level_enum> level{config().level};
  return level;
}

// Writes each line through the C stream stderr, so the line goes wherever
// descriptor 2 stands when it is written (a file, a pipe, a test's capture).
// The stream turns "\n" into the system's line end.
class StderrStreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StderrStreamSink() { formatter_ = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n"); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

// A terminal gets the coloured lines; anything else (a redirected standard
// error) plain ones. The system's colour sink is not used there: on Windows
// it writes to the handle it found when it was made, past descriptor 2.
std::shared_ptr<spdlog::sinks::sink> make_sink() {
  if (spdlog::details::os::in_terminal(stderr)) return std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  return std::make_shared<StderrStreamSink>();
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  static const std::shared_ptr<spdlog::sinks::sink> sink = make_sink();
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  // enabled() is the one gate, so a changed threshold reaches loggers made
  // before it.
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// Said once, the first time anything asks about logging.
void report_rejected_level(const Config& c) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string names;
    for (const auto& [known, level] : kLevels) names += (names.empty() ? "" : ", ") + std::string(known);
    logger_for(kLogLog)->warn("PARVELA_LOG={} is not a level; accepted: {}. Logging warnings and errors.",
                              c.rejected, names);
  });
}

}  // namespace

std::optional<Level> threshold() {
  switch (current_level().load()) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err: return Level::Error;
    default: return std::nullopt;
  }
}

void set_threshold(std::optional<Level> lowest) {
  current_level() = lowest ? to_spdlog(*lowest) : spdlog::level::off;
}

bool enabled(std::string_view, Level level) {
  const Config& c = config();
  if (!c.rejected.empty()) report_rejected_level(c);
  return to_spdlog(level) >= current_level().load();
}

void write(std::string_view target, Level level, std::string_view message) {
  if (!enabled(target, level)) return;
  logger_for(target)->log(to_spdlog(level), "{}", message);
}

}  // namespace parvela::log
