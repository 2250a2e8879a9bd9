// A reader of the text-showing operators of a content stream, as a
// consumer of the content processor: which text each operator paints, in
// which font, at which line position, and the exact bytes its operand and
// strings occupy, so that single operators can be rewritten and every other
// byte copied. Beside the processor's state it keeps what a rewrite must set
// back afterwards (the fill-colour operators); malformed input yields fewer
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/syntax/object.h"
#include "engine/text/text_font_encoding.h"

namespace parvela::engine::text_edit {

// Codes one scan decodes, all records together. Each costs a small record;
// a stream holding more characters than this is not a page anyone edits,
// and the cap bounds memory for hostile streams. Scanning stops there.
inline constexpr std::size_t kMaxScannedCodes = std::size_t{1} << 20;
// Records one run matcher extends a start by. Runs of empty shows never
// grow the joined text, so without this the matchers would be quadratic.
inline constexpr std::size_t kMaxRunRecords = 256;
// Records one matcher call looks at over all its starts together: a stream
// of many shows at one point gives as many starts. Real runs near a point
// take a few dozen.
inline constexpr std::size_t kMaxRunSteps = std::size_t{1} << 18;

struct ShowCode {
  std::string code;  // the code's bytes as they stand in the decoded string
  std::string text;  // UTF-8; U+FFFD when the font gives none
};

struct ShowPiece {
  bool is_string = true;
  // A string piece:
  std::vector<ShowCode> codes;
  std::uint64_t start = 0;  // opening delimiter (a number's first byte)
  std::uint64_t end = 0;    // just past the closing delimiter (the number)
  bool hex = false;
  // A number piece (position adjustment):
  double value = 0;
};

struct TextShow {
  std::string text;
  std::string font;  // resource name without the slash
  Bytes bytes;       // decoded string bytes, all strings of an array joined
  std::vector<ShowPiece> pieces;
  std::uint64_t start = 0;  // the operand's opening delimiter
  std::uint64_t end = 0;    // just past the operator
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // text line matrix
  std::int64_t render_mode = 0;
  double horizontal_scaling = 100;
  bool single = false;
  // The size of the Tf that selected the font; none when the font came
  // from the caller's initial name.
  std::optional<double> font_size;
  // The fill-colour operators in force, with their operands, byte for byte
  // as they stand in the stream (a colour space and a colour may take two);
  // empty when the stream set none.
  std::string fill_color;
  // The operator's place among the stream's text-showing operators (Tj,
  // TJ, ' and " counted from 0), as the interpreter numbers the strings it
  // shows (ContentItem::Text::show_ordinal).
  std::uint32_t ordinal = 0;
};

// One code per byte, its text from the font's maps (ligatures spelled out).
std::vector<ShowCode> decode_codes_to_text(ByteSpan bytes, const FontInfo& font);
std::vector<ShowCode> decode_show_string(ByteSpan bytes, std::string_view font_name, const PageFontTable& fonts);

std::vector<TextShow> scan_text_shows(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font);

// max(0.15 × size, 1.5), or 1.5 for a size that is not a number.
double position_tolerance(double font_size);

// Positions of the records in that font whose line origin lies within the
// tolerance of the point on both axes.
std::vector<std::size_t> collect_runs_near_point(const std::vector<TextShow>& shows, std::string_view font_name,
                                                 double font_size, double x, double y);

// Replaces the operators that show `text` at the point by "() Tj"; none when
// no operator qualifies.
std::optional<Bytes> blank_text_at_point(ByteSpan content, const PageFontTable& fonts, std::string_view font_name,
                                         double font_size, double x, double y, std::string_view text);

}  // namespace parvela::engine::text_edit
