// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

std::string base64_encode(std::span<const unsigned char> data);
// None when a character is outside the alphabet.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace parvela::platform
