// Small helpers of the signature tests.
#pragma once

#include <string>
#include <string_view>

#include "engine/syntax/object.h"

namespace parvela::test {

// Hexadecimal text (spaces ignored) to bytes.
inline engine::Bytes hex_to_bytes(std::string_view spaced) {
  std::string text;
  for (char c : spaced) {
    if (c != ' ' && c != ':' && c != '\n') text += c;
  }
  engine::Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The value after "key=" on the line of `output` that starts with `key`,
// without colons; empty when missing.
inline std::string openssl_field(const std::string& output, std::string_view key, bool drop_colons = true) {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + at, end - at);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
      std::string value;
      for (char c : line.substr(key.size() + 1)) {
        if (!(drop_colons && c == ':')) value += c;
      }
      return value;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace parvela::test
