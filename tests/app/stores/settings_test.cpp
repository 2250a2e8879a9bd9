/*
 * Checks how app and AI settings are stored, read back, masked for the front end and decoded from
 * call arguments. Tests work on a Profile in a temporary directory, save through the store or
 * write the JSON by hand, and then compare both the loaded values and the raw file. Two ways of
 * reading are held apart: a settings file is read leniently, field by field, while arguments are
 * refused when a required field is missing. Secrets are sealed with a key kept in the data folder,
 * so settings and data folders have to be used as a pair.
 */
#include "app/stores/settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// The anonymous namespace keeps this type apart from the Profile in recent_test.cpp should both be
// linked into one program. As there, dir must be declared before folders, which is built from its
// path.
struct Profile {
  test::TempDir dir{"settings"};
  UserFolders folders{dir.path() / "config" / "tamsel", dir.path() / "data" / "tamsel"};
  // Only joins the path; the folder itself exists after a store call such as settings_dir.
  fs::path file(std::string_view name) const { return *folders.settings / name; }
};

// EXPECT is used because a gtest ASSERT needs a function returning void. If stat fails, the zeroed
// struct yields mode 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.string().c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Copies the bytes unchanged, so a byte order mark or a missing final newline stays visible to the
// comparisons.
std::string text_of(const fs::path& p) {
  auto bytes = test::read_file(p);
  return std::string(bytes.begin(), bytes.end());
}

// Sets or clears an environment variable for the length of a scope.
using test::EnvGuard;

TEST(Settings, FreshProfileGivesDefaultsInPrivateFolderWithoutWriting) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  Profile p;
  EXPECT_EQ(get_app_settings(p.folders), AppSettings{});
  EXPECT_EQ(get_app_settings(p.folders).ocr_engine, "tesseract");
  EXPECT_EQ(get_ai_settings(p.folders), AiSettings{});
  EXPECT_EQ(get_ai_settings(p.folders).summary_model, "gpt-4o-mini");
  // The reads above made the folder, with access for the owner only, but must not have left a file
  // of defaults in it.
  ASSERT_TRUE(fs::is_directory(*p.folders.settings));
  EXPECT_EQ(mode_of(*p.folders.settings), 0700u);
  EXPECT_TRUE(fs::is_empty(*p.folders.settings));
  EXPECT_EQ(mode_of(*paddle_models_dir(p.folders)), 0700u);
}

TEST(Settings, SaveRoundTripsWithSecretsSealedAndMasked) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  Profile p;
  AppSettings s;
  s.ocr_engine = "azure";
  s.sync_enabled = true;
  s.sync_folder = "/sync";
  s.dms_folders = {"/a", "/b"};
  s.azure_ocr_key = "azure-key-0123456789";
  s.google_oauth_client_secret = "google-secret-abcdef";
  ASSERT_TRUE(save_app_settings(s, p.folders));
  // Equality covers the secrets too: loading opens the seals and gives back the clear text.
  EXPECT_EQ(get_app_settings(p.folders), s);

  const fs::path file = p.file("app_settings.json");
  const std::string stored = text_of(file);
  EXPECT_EQ(mode_of(file), 0600u);
  // The key file lies in the data folder, apart from the sealed values, and has to be as private
  // as they are.
  EXPECT_EQ(mode_of(*p.folders.data / platform::kProtectionKeyFile), 0600u);
  EXPECT_EQ(stored.find("azure-key-0123456789"), std::string::npos);
  EXPECT_EQ(stored.find("google-secret-abcdef"), std::string::npos);
  // The prefix marks a sealed value; text without it is taken as a plain secret, as a later test
  // shows.
  EXPECT_NE(stored.find("\"azure_ocr_key\": \"prot:v1:"), std::string::npos);
  EXPECT_EQ(stored.back(), '}');

  // The front end sees placeholders, and sending them back keeps the secrets.
  AppSettings shown = get_app_settings_for_front_end(p.folders);
  // A stored key shows as the placeholder, while the client id, which was not set, shows as an
  // empty string.
  EXPECT_EQ(shown.azure_ocr_key, kSecretPlaceholder);
  EXPECT_EQ(shown.microsoft_oauth_client_id, "");
  shown.ocr_engine = "paddle";
  // An empty string is a real change and clears the secret, whereas the placeholder left in
  // azure_ocr_key means keep what is stored.
  shown.google_oauth_client_secret = "";
  ASSERT_TRUE(save_app_settings(shown, p.folders));
  AppSettings again = get_app_settings(p.folders);
  EXPECT_EQ(again.ocr_engine, "paddle");
  EXPECT_EQ(again.azure_ocr_key, "azure-key-0123456789");
  EXPECT_EQ(again.google_oauth_client_secret, "");

  // Pretty form, nine members in order, as Python writes it.
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  // Python prints the keys in file order, then dumps the parsed data again with an indent of 2.
  // True on the second line means that the dump equals the file character for character.
  auto r = test::run_command(
      "python3 -c 'import json,sys;t=open(sys.argv[1]).read();d=json.loads(t);"
      "print(\",\".join(d));print(json.dumps(d,indent=2,ensure_ascii=False)==t)' " +
      test::shell_quote(file.string()));
  EXPECT_EQ(r.output,
            "ocr_engine,sync_enabled,sync_folder,dms_folders,azure_ocr_endpoint,azure_ocr_key,"
            "google_oauth_client_id,google_oauth_client_secret,microsoft_oauth_client_id\nTrue\n");
}

TEST(Settings, BadFieldDefaultsAloneAndFileStaysUntouched) {
  // text is the whole file; the other members are what must be read from it. "tesseract", false
  // and "" are the defaults.
  struct Case {
    std::string_view text;
    std::string_view engine;
    bool sync;
    std::string_view folder;
  };
  // The first four texts are valid JSON, so a missing or mistyped field falls back alone: "true"
  // as a string turns sync off but the folder is still read. The last three, with trailing text, a
  // byte order mark or a cut-off array, fail as a whole and give defaults throughout.
  const Case kCases[] = {
      {R"({"ocr_engine":"paddle","sync_enabled":true,"sync_folder":"/s"})", "paddle", true, "/s"},
      {R"({"ocr_engine":"paddle","sync_enabled":true})", "paddle", true, ""},
      {R"({"ocr_engine":"paddle","sync_enabled":"true","sync_folder":"/s"})", "paddle", false, "/s"},
      {R"({"ocr_engine":"paddle","newer_key":{"x":1},"sync_folder":7})", "paddle", false, ""},
      {R"({"ocr_engine":"paddle"} x)", "tesseract", false, ""},
      {"\xEF\xBB\xBF{\"ocr_engine\":\"paddle\"}", "tesseract", false, ""},
      {R"([1,2)", "tesseract", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A new profile for each case keeps one file from affecting the next.
    Profile p;
    settings_dir(p.folders);
    test::write_file(p.file("app_settings.json"), c.text);
    AppSettings s = get_app_settings(p.folders);
    EXPECT_EQ(s.ocr_engine, c.engine);
    EXPECT_EQ(s.sync_enabled, c.sync);
    EXPECT_EQ(s.sync_folder, c.folder);
    EXPECT_TRUE(s.dms_folders.empty());
    // Reading must not rewrite the file, or a damaged one would lose what could still be rescued
    // by hand.
    EXPECT_EQ(text_of(p.file("app_settings.json")), c.text);
  }
}

TEST(Settings, PlainSecretIsReadAndUnopenableSecretReadsEmpty) {
  Profile p;
  settings_dir(p.folders);
  // Sealed with the key of another folder, so on Linux the profile's own key cannot open it.
  auto sealed_elsewhere = platform::protect_secret("other-user", p.dir.path() / "other");
  ASSERT_TRUE(sealed_elsewhere);
  if (!test::running_on_linux()) {
    // Windows seals a secret for the user, whatever the folder; a seal
    // damaged on the way is what does not open there.
    ASSERT_GT(sealed_elsewhere->size(), 20u);
    // With more than 20 characters the index is at least 11, past the eight of "prot:v1:", so the
    // damage hits the sealed part and not the marker.
    char& c = (*sealed_elsewhere)[sealed_elsewhere->size() - 10];
    // The swap guarantees a change: 'A' turns into 'B', anything else into 'A'.
    c = c == 'A' ? 'B' : 'A';
  }
  // Without this, an empty result could come from a missing key instead of one that does not fit.
  ASSERT_TRUE(platform::protect_secret("x", *p.folders.data));  // our own key exists too
  // Four of the nine members are left out, and the plain key has no prefix, so it is read as it
  // stands.
  const auto doc = json::Value::object({{"ocr_engine", "azure"},
                                        {"sync_enabled", false},
                                        {"sync_folder", ""},
                                        {"azure_ocr_key", "legacy-plain"},
                                        {"google_oauth_client_secret", *sealed_elsewhere}});
  test::write_file(p.file("app_settings.json"), doc.dump());
  AppSettings s = get_app_settings(p.folders);
  EXPECT_EQ(s.azure_ocr_key, "legacy-plain");
  EXPECT_EQ(s.google_oauth_client_secret, "");
  // An empty body, one of punctuation and one too short to be a real seal all read as an empty
  // string.
  for (std::string_view junk : {"prot:v1:", "prot:v1:!!!", "prot:v1:AAAA"}) {
    EXPECT_EQ(platform::unprotect_secret(junk, *p.folders.data), "") << junk;
  }
}

TEST(Settings, ArgumentsAreReadStrictly) {
  Profile p;
  // The record sits under "settings". Three members are enough here; the other six may be absent.
  auto ok = AppSettings::decode_arg(
      "save_app_settings",
      json::Value::parse(R"({"settings":{"ocr_engine":"x","sync_enabled":true,"sync_folder":""}})").value());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ocr_engine, "x");
  // In a file a missing sync_enabled reads as false; in an argument it is an error that names the
  // field.
  auto missing = AppSettings::decode_arg(
      "save_app_settings", json::Value::parse(R"({"settings":{"ocr_engine":"x","sync_folder":""}})").value());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("sync_enabled"), std::string::npos);
  // An array is measured against the number of fields, so two elements fail with a message that
  // asks for nine.
  auto short_array =
      AppSettings::decode_arg("save_app_settings", json::Value::parse(R"({"settings":["x",true]})").value());
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct AppSettings with 9 elements"), std::string::npos);
  // Only summary_model is missing, which a file would fill with its default.
  auto ai = AiSettings::decode_arg(
      "save_ai_settings",
      json::Value::parse(
          R"({"settings":{"provider":"openai","openai_key":"","gemini_key":"","claude_key":"","tts_voice":"","image_size":""}})")
          .value());
  ASSERT_FALSE(ai);
  EXPECT_NE(ai.error().message.find("summary_model"), std::string::npos);
}

TEST(AiSettings, RoundTripMaskAndKeyChoice) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  Profile p;
  AiSettings s;
  // The provider and the one key set do not match on purpose; the table below relies on that.
  s.provider = "gemini";
  s.openai_key = "sk-openai-secret";
  ASSERT_TRUE(save_ai_settings(s, p.folders));
  EXPECT_EQ(get_ai_settings(p.folders), s);
  EXPECT_EQ(text_of(p.file("ai_settings.json")).find("sk-openai-secret"), std::string::npos);
  EXPECT_EQ(mode_of(p.file("ai_settings.json")), 0600u);
  AiSettings shown = get_ai_settings_for_front_end(p.folders);
  EXPECT_EQ(shown.openai_key, kSecretPlaceholder);
  EXPECT_EQ(shown.gemini_key, "");
  // Saves the masked copy; the placeholder must not overwrite the real key.
  ASSERT_TRUE(save_ai_settings(shown, p.folders));
  EXPECT_EQ(get_ai_settings(p.folders).openai_key, "sk-openai-secret");

  // want is the key when ok is true and the error text otherwise.
  struct Case {
    std::string_view provider;
    std::string_view want;
    bool ok;
  };
  // Provider names compare exactly, so "OpenAI" is unknown, while "gemini" and "claude" are known
  // but have no key.
  const Case kCases[] = {{"openai", "sk-openai-secret", true},
                         {"gemini", "No API key configured for gemini", false},
                         {"OpenAI", "Unknown provider", false},
                         {"claude", "No API key configured for claude", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.provider);
    // s still holds the clear key; the masked copy is in shown.
    s.provider = c.provider;
    auto key = ai_api_key(s);
    EXPECT_EQ(key.has_value(), c.ok);
    EXPECT_EQ(key ? *key : key.error(), c.want);
  }

  // A file lacking one key keeps the others.
  test::write_file(p.file("ai_settings.json"), R"({"provider":"claude","claude_key":"plain-key"})");
  AiSettings partial = get_ai_settings(p.folders);
  EXPECT_EQ(partial.provider, "claude");
  EXPECT_EQ(partial.claude_key, "plain-key");
  EXPECT_EQ(partial.tts_voice, "alloy");
}

TEST(Settings, NoSafeFolderMeansDefaultsAndNoWrites) {
  // With no folders set, reading falls back to defaults, but saving has to fail and not pick some
  // other place.
  UserFolders none;
  EXPECT_EQ(get_app_settings(none), AppSettings{});
  EXPECT_FALSE(save_app_settings(AppSettings{}, none));
  EXPECT_FALSE(settings_dir(none));

  test::TempDir dir("settings-env");
  const std::string config = (dir.path() / "cfg").string();
  const std::string home = (dir.path() / "home").string();
  {
    EnvGuard xdg("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(UserFolders::current().settings, dir.path() / "cfg" / "tamsel");
  }
  {
    // A relative value would tie the folder to the current directory.
    EnvGuard xdg("XDG_CONFIG_HOME", "relative/cfg");
    // HOME is set as well, so that the fallback below it has a path the test can predict.
    EnvGuard h("HOME", home.c_str());
    if (test::running_on_linux()) {
      EXPECT_EQ(UserFolders::current().settings, dir.path() / "home" / ".config" / "tamsel");
    } else {
      // Windows keeps settings in the roaming application data.
      const char* roaming = std::getenv("APPDATA");
      // Has to stop the test here, since building a path from a null pointer is undefined.
      ASSERT_NE(roaming, nullptr);
      EXPECT_EQ(UserFolders::current().settings, fs::path(roaming) / "tamsel");
    }
  }
  EXPECT_FALSE(local_device_name().empty());
}

}  // namespace
}  // namespace parvela::app
