// Type 1 font programs (FontFile streams, plain or PFB-segmented): the
// eexec-encrypted private part, subroutines, encoding, charstrings, and the
// Type 1 charstring interpreter that draws a glyph.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/cff.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// Subroutine calls nest at most this deep, counting the glyph itself.
inline constexpr std::uint32_t kMaxType1Depth = 11;
// seac composes glyphs at most this deep.
inline constexpr std::uint32_t kMaxType1SeacDepth = 4;
// The format allows 24 operands; a program pushing more is broken.
inline constexpr std::size_t kMaxType1Stack = 512;
// Commands and numbers one glyph run may execute, subroutines included.
inline constexpr std::size_t kMaxType1Operations = 1'000'000;
// Glyph ids are 16-bit: entries past this many are not glyphs.
inline constexpr std::size_t kMaxType1Glyphs = 65'536;
// Every Subrs entry ("dup i n RD " and its data) takes at least this many
// bytes, so a count beyond the private part's size over this is a lie.
inline constexpr std::size_t kMinType1SubrBytes = 8;

struct Type1Font {
  std::vector<Bytes> char_strings;
  std::vector<Bytes> subrs;
  std::map<std::string, std::uint16_t> name_to_index;
  std::map<std::uint32_t, std::string> encoding;
  // The program's /FontMatrix, glyph space to text space.
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  // 1 / |FontMatrix[0]|.
  double units_per_em = 1000;

  // The glyph's outline in units of units_per_em: the font matrix applied
  // and its horizontal scale taken out.
  std::optional<std::vector<GlyphSegment>> glyph_path(std::uint16_t gid, std::uint32_t depth = 0) const;
};

std::optional<Type1Font> load_type1_font(ByteSpan bytes);
Bytes type1_decrypt(ByteSpan bytes, std::uint16_t key, std::size_t drop);
// A charstring at `pos` of the private part ("n RD <n bytes>"), decrypted
// unless lenIV is negative, and the position after its data.
std::optional<std::pair<Bytes, std::size_t>> read_type1_charstring(ByteSpan priv, std::size_t pos, int len_iv);
std::optional<std::int64_t> find_integer_after(ByteSpan bytes, std::string_view key);

// The state of one glyph run.
struct Type1Interpreter {
  explicit Type1Interpreter(const Type1Font& f) : font(f) {}

  std::vector<double> stack;
  std::vector<double> result_stack;
  std::vector<GlyphSegment> outline;
  std::vector<std::array<double, 2>> flex_points;
  const Type1Font& font;
  double x = 0;
  double y = 0;
  bool path_open = false;
  bool flex_mode = false;
  bool done = false;
  std::size_t operations = 0;

  void run(ByteSpan charstring, std::uint32_t depth);
  void move_to(double dx, double dy);

 private:
  bool command(std::uint8_t op, std::uint32_t depth);
  bool escape(std::uint8_t op, std::uint32_t depth);
  double arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0.0; }
  void push_point(std::uint32_t tag);
  void curve(double x1, double y1, double x2, double y2, double x3, double y3);
  void call_other_subr();
  void seac(std::uint32_t depth);
};

}  // namespace parvela::engine
