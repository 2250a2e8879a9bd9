// The fixed description of the application that the window needs before it
// opens: identity, the one window, the security policy, the embedded front
// end and the permission table of the shell's own operations. Built once at
// start-up; read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/assets.h"

namespace parvela::app {

inline constexpr std::string_view kProductName = "Parvela";
inline constexpr std::string_view kAppVersion = "0.3.18";
inline constexpr std::string_view kAppIdentifier = "com.tamsel.desktop";
inline constexpr std::string_view kPackageName = "parvela-desktop";
inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string title{kProductName};
  std::string content = "index.html";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
};

// Who may call a shell operation: pages served by the application itself
// (local) or from elsewhere, and from which windows.
struct Grant {
  bool local = true;
  std::vector<std::string> windows;
};

// The shell's own operations (dialogs, file reading, version, restart,
// update check) and who may call them. The program's commands are not in
// it: they go to the dispatch, and only the application's own page can
// reach the shell at all.
class PermissionTable {
 public:
  static PermissionTable main_window_defaults();
  bool allows(std::string_view operation, std::string_view window_label, bool local_page) const;
  std::vector<std::string> operations() const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
};

struct UpdaterConfig {
  // Read from the build's settings; an empty endpoint means no update feed.
  std::string endpoint;
  std::string public_key;
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version{kAppVersion};
  std::string identifier{kAppIdentifier};
  std::string package_name{kPackageName};
  WindowConfig window;
  UpdaterConfig updater;
  // Sent with every served page.
  std::string content_security_policy;
  AssetStore assets;
  PermissionTable permissions;
};

AppContext generate_context(AssetStore assets);

// Scripts only from the application's own origin (plus the recorded hashes
// of its scripts), images also from data: and blob: URLs, connections only
// back to the application.
std::string content_security_policy(const AssetStore& assets);

}  // namespace parvela::app
