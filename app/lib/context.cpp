/*
 * Assembles the application's context: update settings fixed at build time, the page security
 * policy, the assets and the table of shell permissions. The policy is derived from the script
 * hashes of the same asset store that the context then takes over. Permission checks refuse
 * whatever the table does not list.
 */
#include "app/lib/context.h"

#include <fmt/format.h>

namespace parvela::app {

namespace {

// The update feed and its signing key are settings of the build.
#ifndef PARVELA_UPDATE_ENDPOINT
#define PARVELA_UPDATE_ENDPOINT ""
#endif
#ifndef PARVELA_UPDATE_PUBKEY
#define PARVELA_UPDATE_PUBKEY ""
#endif

}  // namespace

PermissionTable PermissionTable::main_window_defaults() {
  PermissionTable table;
  for (std::string_view op : {"shell:app_version", "shell:open_dialog", "shell:save_dialog", "shell:read_file",
                              "shell:restart", "shell:update_check"}) {
    // Each operation gets a single grant, for local pages in the main window; an operation missing
    // from this list is refused everywhere.
    table.allowed_.emplace(std::string(op), std::vector<Grant>{Grant{true, {std::string(kMainWindowLabel)}}});
  }
  return table;
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label, bool local_page) const {
  auto it = allowed_.find(operation);
  if (it == allowed_.end()) return false;
  for (const Grant& grant : it->second) {
    // The origin must match exactly, so a local grant does not cover a remote page, nor the
    // reverse.
    if (grant.local != local_page) continue;
    for (const std::string& w : grant.windows)
      if (w == window_label) return true;
  }
  return false;
}

std::vector<std::string> PermissionTable::operations() const {
  std::vector<std::string> out;
  for (const auto& [op, grants] : allowed_) out.push_back(op);
  return out;
}

std::string content_security_policy(const AssetStore& assets) {
  std::string scripts = "'self'";
  for (const std::string& h : assets.script_hashes()) scripts += " " + h;
  // React sets inline style attributes, so styles allow them; scripts do not.
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'",
      scripts);
}

AppContext generate_context(AssetStore assets) {
  // Initializers run in the order written, so the policy reads the hashes before the assets are
  // moved away; the member order in the struct has to keep it that way.
  AppContext context{.window = {},
                     .updater = {PARVELA_UPDATE_ENDPOINT, PARVELA_UPDATE_PUBKEY},
                     .content_security_policy = content_security_policy(assets),
                     .assets = std::move(assets),
                     .permissions = PermissionTable::main_window_defaults()};
  return context;
}

}  // namespace parvela::app
