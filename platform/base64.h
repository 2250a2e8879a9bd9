// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

// A symbol's value, 0 to 63; -1 outside the alphabet ("=" included).
int base64_value(char c);

std::string base64_encode(std::span<const unsigned char> data);
// None when a character is outside the alphabet.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace parvela::platform
