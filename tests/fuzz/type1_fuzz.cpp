// Fuzzes the Type 1 loader and interpreter: every glyph's outline of
// whatever loads. The input goes in both as it is and behind a fixed
// cleartext header and eexec encryption, so the fuzzer reaches the private
// part without having to learn the cipher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/fonts/type1.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;

void run_font(eng::ByteSpan data) {
  const auto font = eng::load_type1_font(data);
  if (!font) return;
  for (std::size_t g = 0; g < font->char_strings.size() && g < 256; ++g) {
    (void)font->glyph_path(static_cast<std::uint16_t>(g));
  }
}

int type1_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const eng::ByteSpan input(bytes + 1, size - 1);
  if ((bytes[0] & 1) == 0) {
    run_font(input);
    return 0;
  }
  constexpr std::string_view kHead =
      "%!FontType1-1.0: Fuzz\n/FontMatrix [0.001 0 0 0.001 0 0] def\ncurrentfile eexec\n";
  eng::Bytes program(kHead.begin(), kHead.end());
  std::uint16_t r = 55665;
  for (std::size_t i = 0; i < input.size() + 4; ++i) {
    const std::uint8_t plain = i < 4 ? 0 : input[i - 4];
    const auto c = static_cast<std::uint8_t>(plain ^ (r >> 8));
    program.push_back(c);
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  run_font(program);
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(type1_fuzz_one)
