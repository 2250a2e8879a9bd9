// The user's settings folder and the two settings files kept in it:
// app_settings.json (AppSettings) and ai_settings.json (AiSettings).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/json.h"
#include "app/records/json_value.h"

namespace parvela::app {

// Where one user's stores live. The program takes them from the environment
// on every use; tests point them at a folder of their own.
struct UserFolders {
  // The settings folder itself; nothing when no safe place could be found,
  // and then nothing is read from or written to disk.
  std::optional<std::filesystem::path> settings;
  // The private data folder that holds the key protecting stored secrets.
  std::optional<std::filesystem::path> data;

  static UserFolders current();
};

// Secrets never travel back to the front end: a set secret is shown as this
// text, and a save that carries it keeps the secret already stored.
inline constexpr std::string_view kSecretPlaceholder = "********";

// The settings folder, created (readable by the user alone) on every call.
std::optional<std::filesystem::path> settings_dir(const UserFolders& folders = UserFolders::current());
// The folder of the OCR model pack inside the settings folder, created too.
std::optional<std::filesystem::path> paddle_models_dir(const UserFolders& folders = UserFolders::current());
// This computer's name, or "unknown".
std::string local_device_name();

struct AppSettings {
  std::string ocr_engine = "tesseract";
  bool sync_enabled = false;
  std::string sync_folder;
  std::vector<std::string> dms_folders;
  std::string azure_ocr_endpoint;
  std::string azure_ocr_key;
  std::string google_oauth_client_id;
  std::string google_oauth_client_secret;
  std::string microsoft_oauth_client_id;

  bool operator==(const AppSettings&) const = default;

  // The `settings` argument of save_app_settings.
  static json::Expected<AppSettings> decode_arg(std::string_view command, const json::Value& args);
};

// The settings with their secrets in the clear, for the code that uses them.
// A missing file gives the defaults; a field that is missing or does not
// read takes its default alone. Never writes.
AppSettings get_app_settings(const UserFolders& folders = UserFolders::current());
// What the front end is shown: as get_app_settings, secrets masked.
AppSettings get_app_settings_for_front_end(const UserFolders& folders = UserFolders::current());
// Stores `settings` (secrets protected); a secret equal to the placeholder
// keeps the one stored. The error text is the system's, and a failed write
// keeps the system's kind.
std::expected<void, CommandError> save_app_settings(const AppSettings& settings,
                                                    const UserFolders& folders = UserFolders::current());

struct AiSettings {
  std::string provider = "openai";
  std::string openai_key;
  std::string gemini_key;
  std::string claude_key;
  std::string tts_voice = "alloy";
  std::string image_size = "1024x1024";
  std::string summary_model = "gpt-4o-mini";

  bool operator==(const AiSettings&) const = default;

  // The `settings` argument of save_ai_settings.
  static json::Expected<AiSettings> decode_arg(std::string_view command, const json::Value& args);
};

std::optional<std::filesystem::path> ai_settings_path(const UserFolders& folders = UserFolders::current());
AiSettings get_ai_settings(const UserFolders& folders = UserFolders::current());
AiSettings get_ai_settings_for_front_end(const UserFolders& folders = UserFolders::current());
std::expected<void, CommandError> save_ai_settings(const AiSettings& settings,
                                                   const UserFolders& folders = UserFolders::current());
// The API key of the chosen provider, or "Unknown provider" / "No API key
// configured for <provider>".
std::expected<std::string, std::string> ai_api_key(const AiSettings& settings);

// JSON forms (compact for IPC answers).
json::Expected<std::string> to_json(const AppSettings& settings, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const AiSettings& settings, json::Style style = json::Style::Compact);

// The text of a failed file operation as users are shown it.
std::string os_error_text(const std::error_code& ec);

}  // namespace parvela::app
