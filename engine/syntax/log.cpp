#include "engine/syntax/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace parvela::log {

namespace {

spdlog::level::level_enum configured_level() {
  static const spdlog::level::level_enum level = [] {
    const char* env = std::getenv("PARVELA_LOG");
    if (!env || !*env) return spdlog::level::warn;
    return spdlog::level::from_str(env);
  }();
  return level;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_level(configured_level());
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

}  // namespace

bool enabled(std::string_view, Level level) { return to_spdlog(level) >= configured_level(); }

void write(std::string_view target, Level level, std::string_view message) {
  if (!enabled(target, level)) return;
  logger_for(target)->log(to_spdlog(level), "{}", message);
}

}  // namespace parvela::log
