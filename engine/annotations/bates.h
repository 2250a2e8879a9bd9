// Bates numbers: a prefix, a zero-padded running number and a suffix at
// one of six places of every page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::annotations {

// The most digits a number is padded to; more would make texts no page
// can hold.
inline constexpr std::uint64_t kMaxBatesDigits = 65535;

struct BatesOptions {
  std::string prefix;
  std::string suffix;
  std::uint64_t start = 1;
  std::uint64_t digits = 6;
  double font_size = 10;
  // "top-left", "top-center", "top-right", "bottom-left", "bottom-right";
  // anything else is the bottom centre.
  std::string position;
};

// The text of the number for the entry at `offset` of the page list.
std::string bates_text(const BatesOptions& options, std::uint64_t offset);

// Numbers the listed pages (all pages when none is given), counting every
// entry of the list; entries past the last page are passed over. Answers
// the number of entries. Refuses a digit count above kMaxBatesDigits, or a
// number past the largest one, before any page is stamped.
Result<std::uint64_t> add_bates_numbers(Document& doc, const BatesOptions& options,
                                        const std::optional<std::vector<std::uint64_t>>& pages = std::nullopt);

}  // namespace parvela::engine::annotations
