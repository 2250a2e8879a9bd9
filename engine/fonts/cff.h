// CFF font programs (usually FontFile3 streams) and the Type 2 charstrings
// of their glyphs: loading, glyph lookup maps, advance widths and outlines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

// Subroutine calls nest at most this deep inside one glyph program.
inline constexpr std::uint32_t kMaxType2SubrDepth = 10;
// Accent composition (endchar with four operands) nests at most this deep.
inline constexpr std::uint32_t kMaxType2AccentDepth = 4;
// The format allows 48 operands; hostile programs could push without end.
inline constexpr std::size_t kMaxType2Stack = 513;
// Operators and numbers one glyph run may execute, subroutines included.
// Subroutines calling each other twice per level would otherwise take time
// exponential in the nesting depth.
inline constexpr std::size_t kMaxType2Operations = 1'000'000;

// [start, end) within a font program's data.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// One outline element of the CFF and Type 1 interpreters.
struct GlyphSegment {
  enum Tag : std::uint32_t { MoveTo = 0, LineTo = 1, CurveTo = 2, Close = 3 };
  std::uint32_t tag = Close;
  std::array<float, 2> p1{};
  std::array<float, 2> p2{};
  std::array<float, 2> p3{};
  bool operator==(const GlyphSegment&) const = default;
};

struct CffDict {
  std::map<std::uint16_t, std::vector<double>> entries;

  std::optional<double> last_operand(std::uint16_t key) const;
  const std::vector<double>* operands(std::uint16_t key) const;
};

struct PrivateDictInfo {
  std::vector<ByteRange> local_subrs;
  double default_width_x = 0;
  double nominal_width_x = 0;
};

struct CffIndex {
  std::vector<ByteRange> items;
  std::size_t next = 0;  // position after the INDEX
};

// The glyph of each CID of a CID-keyed program; the first glyph the charset
// gives a CID keeps it. CIDs are 16-bit, so the table is at most 256 KiB;
// a flat table costs one allocation where a hash map cost one per glyph.
class CidGlyphMap {
 public:
  // Keeps an entry the CID already has.
  void add(std::uint16_t cid, std::uint16_t gid);
  // Room for CIDs up to `max_cid` without growing again.
  void reserve(std::uint16_t max_cid) { slots_.reserve(std::size_t{max_cid} + 1); }
  std::optional<std::uint16_t> find(std::uint32_t cid) const;
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // Calls f(cid, gid) for every entry in CID order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t cid = 0; cid < slots_.size(); ++cid) {
      if (slots_[cid] != 0) f(static_cast<std::uint16_t>(cid), static_cast<std::uint16_t>(slots_[cid] - 1));
    }
  }

 private:
  std::vector<std::uint32_t> slots_;  // glyph id + 1 by CID, 0 for none
  std::size_t count_ = 0;
};

// Where the glyph programs of a CFF font lie, read from the CharStrings
// INDEX when asked: CID fonts often keep all 65,535 glyph slots while a page
// draws a few dozen. Its offsets were checked when the font was loaded.
struct CharStringIndex {
  std::size_t count = 0;
  std::uint64_t offsets_at = 0;  // the first offset
  std::uint8_t off_size = 1;
  std::uint64_t base = 0;  // what the offsets count from
  std::size_t size() const { return count; }
  // Program `k` (< count) of the font data; empty when the data does not
  // hold the index it was checked against.
  ByteRange at(ByteSpan data, std::size_t k) const;
};
std::optional<CharStringIndex> check_char_string_index(ByteSpan data, std::size_t pos);

struct CffFont {
  Bytes data;
  CharStringIndex char_strings;
  std::vector<ByteRange> global_subrs;
  std::vector<std::vector<ByteRange>> local_subrs;
  std::vector<double> default_width_x;
  std::vector<double> nominal_width_x;
  std::vector<std::uint16_t> charset;
  std::optional<std::vector<std::uint8_t>> fd_select;
  std::unordered_map<std::string, std::uint16_t> name_to_gid;
  std::unordered_map<char32_t, std::uint16_t> unicode_to_gid;
  CidGlyphMap cid_to_gid;
  std::unordered_map<std::uint8_t, std::uint16_t> code_to_gid;
  double units_per_em = 1000;
  // Of each font DICT of a CID font, from its FontMatrix (the top DICT's
  // figure where it has none).
  std::vector<double> fd_units_per_em;
  bool has_custom_encoding = false;
  bool is_cid = false;

  std::size_t glyph_count() const { return char_strings.size(); }
  // Advance width in glyph-space units.
  std::optional<double> glyph_width(std::uint16_t gid) const;
  // Appends the outline, offset by (dx, dy); false (nothing appended) when
  // the program fails.
  bool draw_glyph(std::uint16_t gid, double dx, double dy, std::vector<GlyphSegment>& out, std::uint32_t depth) const;
  std::optional<std::uint16_t> standard_code_glyph(double code) const;
  // The font DICT whose subroutines and widths glyph `gid` uses.
  std::size_t font_dict_of(std::uint16_t gid) const;
  // Glyph-space units per em of glyph `gid`'s outline and width.
  double units_per_em_of(std::uint16_t gid) const;
};

std::optional<CffFont> load_cff_font(ByteSpan bytes);
std::optional<CffIndex> read_cff_index(ByteSpan data, std::size_t pos);
CffDict read_cff_dict(ByteSpan bytes);
PrivateDictInfo read_private_dict(ByteSpan data, const CffDict& dict);
std::optional<std::vector<std::uint16_t>> read_cff_charset(ByteSpan data, std::uint64_t offset, std::size_t glyphs);
std::optional<std::vector<std::uint8_t>> read_fd_select(ByteSpan data, std::uint64_t offset, std::size_t glyphs);
void read_cff_encoding(ByteSpan data, std::uint64_t offset, std::size_t glyphs,
                       const std::unordered_map<std::uint16_t, std::uint16_t>& sid_to_gid,
                       std::unordered_map<std::uint8_t, std::uint16_t>& code_to_gid);

// The standard strings (SIDs 0..390) and the Standard Encoding as SIDs.
std::string_view cff_standard_string(std::uint16_t sid);
std::uint16_t cff_standard_encoding_sid(std::uint8_t code);

// The state of one Type 2 glyph run, shared by the glyph program and the
// subroutines it calls.
struct Type2Interpreter {
  explicit Type2Interpreter(const CffFont& f, const std::vector<ByteRange>& subrs) : font(f), local_subrs(subrs) {}

  bool width_found = false;
  double width = 0;
  std::optional<std::array<double, 4>> accent;
  std::vector<double> stack;
  std::vector<GlyphSegment> outline;
  const CffFont& font;
  const std::vector<ByteRange>& local_subrs;
  double x = 0;
  double y = 0;
  double offset_x = 0;
  double offset_y = 0;
  std::uint64_t hint_count = 0;
  bool width_decided = false;
  bool path_open = false;
  bool done = false;
  bool width_only = false;
  std::size_t operations = 0;

  bool run(ByteRange range, std::uint32_t depth);

 private:
  bool step_operator(ByteSpan code, std::size_t& pos, std::uint8_t op, std::uint32_t depth);
  void take_width_if(bool extra);
  void move_by(double dx, double dy);
  void line_by(double dx, double dy);
  void curve_by(double a, double b, double c, double d, double e, double f);
  void add_point_segment(std::uint32_t tag, double px, double py);
  bool call_subr(const std::vector<ByteRange>& subrs, std::uint32_t depth);
  void run_escape(std::uint8_t op);
  void stems();
};

}  // namespace parvela::engine
