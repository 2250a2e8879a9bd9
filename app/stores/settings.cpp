/*
 * Loads and saves the two JSON settings files, keeping the listed secrets sealed on disk and in
 * the clear in memory. A load reads the file field by field and then opens its secrets; a save
 * loads the stored settings first, puts stored secrets where the placeholder came back, seals them
 * and replaces the whole file. The front-end getters mask a copy of what the ordinary getters
 * return. The public getters and savers take the file's mutex and the templates under them do not,
 * which lets `save` call `load` without locking twice.
 */
#include "app/stores/settings.h"

#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "engine/syntax/file_io.h"
#include "platform/data_protection.h"
#include "platform/known_folders.h"

namespace parvela::app::json {

// These keys are what read_lenient looks up in the file. Renaming one makes the value already
// saved go unfound, so the field falls back to its default and the next save writes that default.
PV_RECORD(AppSettings, field("ocr_engine", &AppSettings::ocr_engine),
          field("sync_enabled", &AppSettings::sync_enabled), field("sync_folder", &AppSettings::sync_folder),
          field("dms_folders", &AppSettings::dms_folders, Presence::kDefault),
          field("azure_ocr_endpoint", &AppSettings::azure_ocr_endpoint, Presence::kDefault),
          field("azure_ocr_key", &AppSettings::azure_ocr_key, Presence::kDefault),
          field("google_oauth_client_id", &AppSettings::google_oauth_client_id, Presence::kDefault),
          field("google_oauth_client_secret", &AppSettings::google_oauth_client_secret, Presence::kDefault),
          field("microsoft_oauth_client_id", &AppSettings::microsoft_oauth_client_id, Presence::kDefault));

PV_RECORD(AiSettings, field("provider", &AiSettings::provider), field("openai_key", &AiSettings::openai_key),
          field("gemini_key", &AiSettings::gemini_key), field("claude_key", &AiSettings::claude_key),
          field("tts_voice", &AiSettings::tts_voice), field("image_size", &AiSettings::image_size),
          field("summary_model", &AiSettings::summary_model));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderName = "tamsel";
constexpr std::string_view kAppSettingsFile = "app_settings.json";
constexpr std::string_view kAiSettingsFile = "ai_settings.json";
constexpr std::string_view kModelsFolder = "paddle-ocr";
// Used for both files, since they hold the user's API keys, even if sealed: the owner may read and
// write, group and others get nothing.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Each file is read, changed and replaced whole; one lock per file keeps two
// saves of this process from crossing.
std::mutex g_app_settings_mutex;
std::mutex g_ai_settings_mutex;

// The members of a settings file that hold secrets.
constexpr std::array<std::string AppSettings::*, 2> kAppSecrets = {&AppSettings::azure_ocr_key,
                                                                   &AppSettings::google_oauth_client_secret};
// Masking, sealing and opening all walk these lists. A new secret member left out of its list
// would be written to disk as plain text and shown unmasked to the front end.
constexpr std::array<std::string AiSettings::*, 3> kAiSecrets = {&AiSettings::openai_key, &AiSettings::gemini_key,
                                                                 &AiSettings::claude_key};

// A settings file read field by field: a field that is missing or holds a
// value of the wrong kind keeps its default and the others are still used,
// so one stray value (or a file from an older version) loses nothing else.
// Only a file that is not JSON at all gives the defaults throughout.
template <class R>
R read_lenient(const fs::path& path) {
  // Starts from the member initialisers, so each early return below hands back complete defaults.
  R out{};
  auto bytes = engine::read_file(path);
  if (!bytes) return out;
  // Only a view into `bytes`, which therefore has to stay alive until the fields are read.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!json::validate(text)) return out;
  const auto doc = json::Value::parse(text);
  if (!doc || !doc->is_object()) return out;
  json::for_each_field<R>([&](const auto& f) {
    const json::Value* found = doc->find(f.key);
    if (!found) return;
    using M = std::remove_cvref_t<decltype(out.*f.member)>;
    // With {"sync_enabled": "yes", "ocr_engine": "x"}, the text does not read as a bool, so
    // sync_enabled stays false while ocr_engine still becomes "x".
    if (auto v = json::parse_value<M>(*found)) out.*f.member = std::move(*v);
  });
  return out;
}

template <class R, std::size_t N>
void open_secrets(R& settings, const std::array<std::string R::*, N>& secrets, const UserFolders& folders) {
  for (auto member : secrets) {
    std::string& value = settings.*member;
    // Without a data folder there is no key to open a sealed value, so it becomes empty rather
    // than being passed on as if it were the secret. A value without the prefix is plain text and
    // is kept as it is.
    value = folders.data ? platform::unprotect_secret(value, *folders.data)
                         : (value.starts_with(platform::kProtectedPrefix) ? std::string{} : value);
  }
}

// Takes the settings by value, so the caller's clear copy is untouched. An empty secret stays
// empty, which lets the front end tell a key that is set from one that is not.
template <class R, std::size_t N>
R masked(R settings, const std::array<std::string R::*, N>& secrets) {
  for (auto member : secrets) {
    if (!(settings.*member).empty()) settings.*member = std::string(kSecretPlaceholder);
  }
  return settings;
}

template <class R>
R load(const std::optional<fs::path>& dir, std::string_view file, const auto& secrets, const UserFolders& folders) {
  if (!dir) return R{};
  R settings = read_lenient<R>(*dir / file);
  open_secrets(settings, secrets, folders);
  return settings;
}

// Replaces the placeholder by the secret already stored, then seals every
// secret for the file. `stored` holds the secrets in the clear.
template <class R, std::size_t N>
std::expected<R, std::string> seal_secrets(R settings, const R& stored, const std::array<std::string R::*, N>& secrets,
                                           const UserFolders& folders) {
  for (auto member : secrets) {
    std::string& value = settings.*member;
    // Must come before sealing, or the eight asterisks themselves would be stored as the key. With
    // "k1" stored, "********" turns back into "k1", while an empty string stays empty and so
    // clears the stored key.
    if (value == kSecretPlaceholder) value = stored.*member;
    // Skipping empty values lets settings without secrets be saved even when there is no data
    // folder.
    if (value.empty()) continue;
    // Refuses the save instead of letting a secret reach the disk in the clear.
    if (!folders.data) return std::unexpected("No private folder is available to protect the secret");
    auto sealed = platform::protect_secret(value, *folders.data);
    if (!sealed) return std::unexpected(sealed.error());
    value = std::move(*sealed);
  }
  return settings;
}

template <class R>
std::expected<void, CommandError> save(const R& settings, const std::optional<fs::path>& dir, std::string_view file,
                                       const auto& secrets, const UserFolders& folders) {
  if (!dir) return std::unexpected("No settings folder is available");
  // Reads the file again under the lock the caller already holds. Calling the public getter here
  // would lock the same non-recursive mutex twice. Holding it from this read to the write keeps
  // another save in this process from changing the stored secrets in between.
  const R stored = load<R>(dir, file, secrets, folders);
  auto sealed = seal_secrets(settings, stored, secrets, folders);
  // Nothing has been written yet, so a failure to seal leaves the old file as it was.
  if (!sealed) return std::unexpected(sealed.error());
  auto text = json::write(*sealed, json::Style::Pretty);
  if (!text) return std::unexpected(text.error().display());
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  auto written = engine::write_file_atomic(*dir / file, engine::ByteSpan(data, text->size()), kPrivateFile);
  if (!written) return std::unexpected(system_error(written.error(), os_error_text(written.error())));
  return {};
}

// The outcome of creating the folder is not checked: the path comes back either way, and callers
// may get one that does not exist.
std::optional<fs::path> private_subfolder(const std::optional<fs::path>& dir, std::string_view name) {
  if (!dir) return std::nullopt;
  fs::path sub = *dir / name;
  platform::create_private_directories(sub);
  return sub;
}

}  // namespace

// The two folders are found independently, so either can be empty while the other is set.
UserFolders UserFolders::current() {
  UserFolders folders;
  if (auto base = platform::config_home()) folders.settings = *base / kFolderName;
  if (auto base = platform::data_home()) folders.data = *base / kFolderName;
  return folders;
}

std::string os_error_text(const std::error_code& ec) {
  // For example, error 13 on Linux reads "Permission denied (os error 13)".
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::optional<fs::path> settings_dir(const UserFolders& folders) {
  if (!folders.settings) return std::nullopt;
  // A failure is not fatal here: loading then finds no file and saving
  // reports the system's reason.
  platform::create_private_directories(*folders.settings);
  return folders.settings;
}

std::optional<fs::path> paddle_models_dir(const UserFolders& folders) {
  return private_subfolder(settings_dir(folders), kModelsFolder);
}

std::string local_device_name() {
  auto name = platform::host_name();
  // A name that conversion to valid UTF-8 would alter is rejected whole, not used in its repaired
  // form.
  if (!name || json::to_valid_utf8(*name) != *name) return "unknown";
  return std::move(*name);
}

json::Expected<AppSettings> AppSettings::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<AppSettings>(command, "settings", args);
}

AppSettings get_app_settings(const UserFolders& folders) {
  std::lock_guard lock(g_app_settings_mutex);
  return load<AppSettings>(settings_dir(folders), kAppSettingsFile, kAppSecrets, folders);
}

AppSettings get_app_settings_for_front_end(const UserFolders& folders) {
  // The lock is released when get_app_settings returns; masking then works on a private copy and
  // needs none.
  return masked(get_app_settings(folders), kAppSecrets);
}

std::expected<void, CommandError> save_app_settings(const AppSettings& settings, const UserFolders& folders) {
  std::lock_guard lock(g_app_settings_mutex);
  return save(settings, settings_dir(folders), kAppSettingsFile, kAppSecrets, folders);
}

json::Expected<AiSettings> AiSettings::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<AiSettings>(command, "settings", args);
}

// Creates the settings folder as a side effect, but does not check that the file exists.
std::optional<fs::path> ai_settings_path(const UserFolders& folders) {
  auto dir = settings_dir(folders);
  if (!dir) return std::nullopt;
  return *dir / kAiSettingsFile;
}

AiSettings get_ai_settings(const UserFolders& folders) {
  std::lock_guard lock(g_ai_settings_mutex);
  return load<AiSettings>(settings_dir(folders), kAiSettingsFile, kAiSecrets, folders);
}

AiSettings get_ai_settings_for_front_end(const UserFolders& folders) {
  return masked(get_ai_settings(folders), kAiSecrets);
}

std::expected<void, CommandError> save_ai_settings(const AiSettings& settings, const UserFolders& folders) {
  std::lock_guard lock(g_ai_settings_mutex);
  return save(settings, settings_dir(folders), kAiSettingsFile, kAiSecrets, folders);
}

// Expects settings from get_ai_settings; the front-end version would yield the placeholder as the
// key. Provider names match exactly, so "OpenAI" is unknown.
std::expected<std::string, std::string> ai_api_key(const AiSettings& settings) {
  const std::string* key = nullptr;
  if (settings.provider == "openai") {
    key = &settings.openai_key;
  } else if (settings.provider == "gemini") {
    key = &settings.gemini_key;
  } else if (settings.provider == "claude") {
    key = &settings.claude_key;
  } else {
    return std::unexpected("Unknown provider");
  }
  if (key->empty()) return std::unexpected(fmt::format("No API key configured for {}", settings.provider));
  return *key;
}

// Does no masking of its own: text meant for the front end has to be made from the masked
// settings.
json::Expected<std::string> to_json(const AppSettings& settings, json::Style style) {
  return json::write(settings, style);
}

json::Expected<std::string> to_json(const AiSettings& settings, json::Style style) {
  return json::write(settings, style);
}

PV_NAMED_RECORD(AppSettings);
PV_NAMED_RECORD(AiSettings);

}  // namespace parvela::app
