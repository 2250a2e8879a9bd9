// The front end's files, built into the program brotli-compressed, and the
// rules by which the window and the loopback bridge serve them.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::app {

// One file of the generated asset table.
struct EmbeddedAsset {
  const char* path;  // absolute within the application origin, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
}  // namespace generated

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
};

class AssetStore {
 public:
  // The table built into the program.
  static AssetStore embedded();
  AssetStore(const EmbeddedAsset* assets, std::size_t count, std::vector<std::string> script_hashes);

  // The file a request path names: one trailing "/" removed, percent
  // escapes decoded, the empty path meaning index.html; a path that is not a
  // key is tried with ".html" and "/index.html" appended and otherwise
  // answered with index.html. None only when the page itself cannot be read.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  // The plain bytes of one key.
  std::expected<std::string, std::string> plain(std::string_view key) const;

  std::vector<std::string> keys() const;
  // "'sha256-...'" for every JavaScript file, in the order of their paths.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::map<std::string, const EmbeddedAsset*, std::less<>> by_key_;
  std::vector<std::string> script_hashes_;
};

std::string_view content_type_for(std::string_view key);

// Decodes %XX escapes; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace parvela::app
