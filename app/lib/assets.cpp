/*
 * Serves front-end files from a brotli-compressed table, finding them by path in a sorted index.
 * The index holds pointers into the table, so the table must outlive the store. A request path is
 * trimmed, percent-decoded and tried against a few candidate keys; the chosen entry is then
 * decompressed afresh on each call, since no plain bytes are kept.
 */
#include "app/lib/assets.h"

#include <brotli/decode.h>

#include "engine/syntax/strings.h"

namespace parvela::app {

namespace {

// The largest file the table may hold once decompressed; the table is built
// with the program, so this only guards against a broken build step.
constexpr std::size_t kMaxPlainAssetBytes = 64u << 20;

}  // namespace

AssetStore AssetStore::embedded() {
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < generated::kScriptHashCount; ++i) hashes.emplace_back(generated::kScriptHashes[i]);
  return AssetStore(generated::kAssets, generated::kAssetCount, std::move(hashes));
}

AssetStore::AssetStore(const EmbeddedAsset* assets, std::size_t count, std::vector<std::string> script_hashes)
    : script_hashes_(std::move(script_hashes)) {
  // If two entries share a path the first one wins, because emplace leaves an existing key alone.
  for (std::size_t i = 0; i < count; ++i) by_key_.emplace(assets[i].path, &assets[i]);
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, asset] : by_key_) out.push_back(key);
  return out;
}

std::expected<std::string, std::string> AssetStore::plain(std::string_view key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::unexpected("no asset " + std::string(key));
  const EmbeddedAsset& asset = *it->second;
  // Checked before the buffer is allocated, so a wrong size in the table cannot ask for a huge
  // string.
  if (asset.plain_size > kMaxPlainAssetBytes) return std::unexpected("asset too large: " + std::string(key));
  std::string out(asset.plain_size, '\0');
  // Goes in as the room available and comes back as the bytes written; output shorter than the
  // recorded size is refused too.
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size)
    return std::unexpected("asset does not decompress: " + std::string(key));
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" stops here, while "%41" passes and gives 4 * 16 + 1 = 65,
    // the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = engine::hex_digit_value(text[i + 1]);
    int lo = engine::hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<ServedAsset> AssetStore::serve(std::string_view request_path) const {
  std::string path(request_path);
  // The query is cut before decoding, so an escaped "%3F" stays part of the file name.
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  if (!path.empty() && path.back() == '/') path.pop_back();
  auto decoded = percent_decode(path);
  // A malformed escape leaves the key empty and so leads to the index page, not to an error.
  std::string key = decoded ? *decoded : std::string();
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  std::string chosen = "/index.html";
  // The exact key goes first: "/docs/" has become "/docs" and is tried as "/docs", "/docs.html",
  // then "/docs/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (by_key_.contains(candidate)) {
      chosen = candidate;
      break;
    }
  }
  auto body = plain(chosen);
  if (!body) return std::nullopt;
  return ServedAsset{chosen, std::string(content_type_for(chosen)), std::move(*body)};
}

std::string_view content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".js") || key.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".json")) return "application/json";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".ico")) return "image/x-icon";
  if (key.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace parvela::app
