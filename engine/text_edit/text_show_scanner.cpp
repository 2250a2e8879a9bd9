#include "engine/text_edit/text_show_scanner.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/content/text_show.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "engine/content/content_tokenizer.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine::text_edit {

namespace {

std::string code_text(const FontInfo& font, std::uint32_t code) {
  return u32_to_utf8(code_characters(font, code));
}

std::int64_t truncate_to_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

struct FillColor {
  std::string space;  // the cs operator and its operand
  std::string color;  // g, rg, k, sc or scn and their operands
  std::string text() const {
    if (space.empty()) return color;
    if (color.empty()) return space;
    return space + "\n" + color;
  }
};

class ShowScanner {
 public:
  ShowScanner(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font)
      : reader_(content), fonts_(fonts), font_(initial_font) {}

  std::vector<TextShow> run() {
    while (codes_ <= kMaxScannedCodes && reader_.next()) step();
    return std::move(shows_);
  }

 private:
  void step() {
    const ContentToken& op = reader_.op();
    if (op.kind != ContentToken::Kind::Operator) return;  // an inline image
    const std::vector<ContentToken>& operands = reader_.operands();
    const ContentToken* last = operands.empty() ? nullptr : &operands.back();
    if (op.word == "Tj") {
      if (last != nullptr && last->is_string()) show_string(*last, op);
    } else if (op.word == "TJ") {
      if (last != nullptr && last->kind == ContentToken::Kind::Array) show_array(*last, op);
    } else if (op.word == "Tf") {
      if (const ContentToken* name = reader_.name_before_number()) {
        font_ = name->bytes;
        font_size_ = last->number();
      }
    } else {
      apply(op.word);
    }
  }

  static ShowPiece string_piece(const ContentToken& token) {
    ShowPiece piece;
    piece.start = token.start;
    piece.end = token.end;
    piece.hex = token.kind == ContentToken::Kind::HexString;
    return piece;
  }

  void show_string(const ContentToken& string, const ContentToken& op) {
    TextShow show = base_record(string.start, op.end);
    show.bytes.assign(string.bytes.begin(), string.bytes.end());
    ShowPiece piece = string_piece(string);
    piece.codes = decode(show.bytes);
    for (const ShowCode& code : piece.codes) show.text += code.text;
    show.pieces.push_back(std::move(piece));
    show.single = true;
    shows_.push_back(std::move(show));
  }

  void show_array(const ContentToken& array, const ContentToken& op) {
    std::vector<ShowPiece> pieces;
    Bytes bytes;
    std::size_t strings = 0;
    for (const ContentToken& e : array.elements) {
      if (e.is_string()) {
        ShowPiece piece = string_piece(e);
        const ByteSpan own = as_bytes(e.bytes);
        piece.codes = decode(own);
        bytes.insert(bytes.end(), own.begin(), own.end());
        pieces.push_back(std::move(piece));
        ++strings;
      } else if (e.is_number()) {
        ShowPiece piece;
        piece.is_string = false;
        piece.value = e.number_or_zero();
        pieces.push_back(std::move(piece));
      }
    }
    // An array without code bytes shows nothing. (One left open runs to
    // the end of the data, so no TJ follows it.)
    if (bytes.empty()) return;
    TextShow show = base_record(array.start, op.end);
    // The text of the whole array, decoded at once: a code split between
    // two strings still reads as one.
    for (const ShowCode& code : decode(bytes)) show.text += code.text;
    show.bytes = std::move(bytes);
    show.pieces = std::move(pieces);
    show.single = strings == 1;
    shows_.push_back(std::move(show));
  }

  std::vector<ShowCode> decode(ByteSpan bytes) {
    codes_ += bytes.size();
    return decode_show_string(bytes, font_, fonts_);
  }

  TextShow base_record(std::size_t start, std::size_t end) const {
    TextShow show;
    show.font = font_;
    show.start = start;
    show.end = end;
    show.a = m_[0], show.b = m_[1], show.c = m_[2], show.d = m_[3], show.e = m_[4], show.f = m_[5];
    show.render_mode = render_mode_;
    show.horizontal_scaling = horizontal_scaling_;
    show.font_size = font_size_;
    show.fill_color = fill_.text();
    return show;
  }

  void move_line(double tx, double ty) {
    m_[4] += tx * m_[0] + ty * m_[2];
    m_[5] += tx * m_[1] + ty * m_[3];
  }

  void apply(std::string_view op) {
    const std::vector<double> numbers = reader_.numbers();
    const std::size_t n = numbers.size();
    const auto top = [&](std::size_t back) { return numbers[n - 1 - back]; };
    if (op == "BT") {
      m_ = {1, 0, 0, 1, 0, 0};
    } else if (op == "Tm" && n >= 6) {
      for (std::size_t k = 0; k < 6; ++k) m_[k] = numbers[n - 6 + k];
    } else if (op == "Td" && n >= 2) {
      move_line(top(1), top(0));
    } else if (op == "TD" && n >= 2) {
      move_line(top(1), top(0));
      leading_ = -top(0);
    } else if (op == "TL" && n >= 1) {
      leading_ = top(0);
    } else if (op == "T*") {
      m_[4] -= leading_ * m_[2];
      m_[5] -= leading_ * m_[3];
    } else if (op == "Tr" && n >= 1) {
      render_mode_ = truncate_to_int64(top(0));
    } else if (op == "Tz" && n >= 1) {
      horizontal_scaling_ = top(0);
    } else {
      track_fill_color(op);
    }
  }

  void track_fill_color(std::string_view op) {
    const auto bytes = [&] {
      const ByteSpan in = reader_.input();
      const std::size_t from = std::min(reader_.operands_start(), in.size());
      const std::size_t to = std::min(reader_.op().end, in.size());
      return std::string(as_text(in.subspan(from, to - std::min(from, to))));
    };
    if (op == "q") {
      if (saved_.size() < kMaxColorSaveDepth) saved_.push_back(fill_);
      else ++saved_overflow_;
    } else if (op == "Q") {
      if (saved_overflow_ > 0) {
        --saved_overflow_;
      } else if (!saved_.empty()) {
        fill_ = std::move(saved_.back());
        saved_.pop_back();
      }
    } else if (op == "cs") {
      fill_ = {bytes(), {}};
    } else if (op == "g" || op == "rg" || op == "k") {
      fill_ = {{}, bytes()};
    } else if (op == "sc" || op == "scn") {
      fill_.color = bytes();
    }
  }

  ContentOperationReader reader_;
  const PageFontTable& fonts_;
  std::size_t codes_ = 0;
  std::string font_;
  std::optional<double> font_size_;
  std::array<double, 6> m_{1, 0, 0, 1, 0, 0};
  double leading_ = 0;
  std::int64_t render_mode_ = 0;
  double horizontal_scaling_ = 100;
  FillColor fill_;
  std::vector<FillColor> saved_;
  std::size_t saved_overflow_ = 0;
  std::vector<TextShow> shows_;
};

bool near_point(const TextShow& show, std::string_view font_name, double tolerance, double x, double y) {
  return show.font == font_name && std::fabs(show.e - x) <= tolerance && std::fabs(show.f - y) <= tolerance;
}

// Pass 2 of blanking: a start near the point and the records after it whose
// joined text (plain, or with a space between records) is the target.
std::optional<std::pair<std::size_t, std::size_t>> find_blank_run(const std::vector<TextShow>& shows,
                                                                  std::string_view font_name, double tolerance,
                                                                  double x, double y, const std::string& target) {
  std::size_t budget = kMaxRunSteps;
  for (std::size_t i = 0; i < shows.size(); ++i) {
    if (!near_point(shows[i], font_name, tolerance, x, y)) continue;
    std::string plain;
    std::string spaced;
    for (std::size_t k = i; k < shows.size() && k - i < kMaxRunRecords; ++k) {
      if (budget-- == 0) return std::nullopt;
      const std::string& t = shows[k].text;
      if (k > i && !spaced.empty() && spaced.back() != ' ' && (t.empty() || t.front() != ' ')) spaced += ' ';
      plain += t;
      spaced += t;
      const std::string plain_c = collapse_white_space(trim_unicode_white_space(plain));
      if (plain_c == target || collapse_white_space(trim_unicode_white_space(spaced)) == target) {
        return std::pair{i, k};
      }
      if (plain_c.size() > target.size() + 24) break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ShowCode> decode_codes_to_text(ByteSpan bytes, const FontInfo& font) {
  std::vector<ShowCode> out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back({std::string(1, static_cast<char>(b)), code_text(font, b)});
  return out;
}

std::vector<ShowCode> decode_show_string(ByteSpan bytes, std::string_view font_name, const PageFontTable& fonts) {
  const auto it = fonts.find(font_name);
  if (it == fonts.end()) {
    std::vector<ShowCode> out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
      std::string text;
      append_utf8(text, b);
      out.push_back({std::string(1, static_cast<char>(b)), std::move(text)});
    }
    return out;
  }
  const FontInfo& font = it->second;
  if (!font.is_composite) return decode_codes_to_text(bytes, font);
  const auto& cid = font.code_map.cid_maps;
  const std::vector<SplitCode> split = cid ? cid->cmap.split_codes(bytes) : split_fixed_width_codes(bytes, 2);
  std::vector<ShowCode> out;
  out.reserve(split.size());
  std::size_t p = 0;
  for (const SplitCode& s : split) {
    ShowCode code;
    if (p + s.length <= bytes.size()) {
      code.code.assign(reinterpret_cast<const char*>(bytes.data() + p), s.length);
      p += s.length;
    } else {
      p = bytes.size();
    }
    code.text = code_text(font, s.code);
    out.push_back(std::move(code));
  }
  return out;
}

std::vector<TextShow> scan_text_shows(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font) {
  return ShowScanner(content, fonts, initial_font).run();
}

double position_tolerance(double font_size) {
  if (std::isnan(font_size)) return 1.5;
  return std::max(0.15 * font_size, 1.5);
}

std::vector<std::size_t> collect_runs_near_point(const std::vector<TextShow>& shows, std::string_view font_name,
                                                 double font_size, double x, double y) {
  const double tolerance = position_tolerance(font_size);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < shows.size(); ++i) {
    if (near_point(shows[i], font_name, tolerance, x, y)) out.push_back(i);
  }
  return out;
}

std::optional<Bytes> blank_text_at_point(ByteSpan content, const PageFontTable& fonts, std::string_view font_name,
                                         double font_size, double x, double y, std::string_view text) {
  const std::vector<TextShow> shows = scan_text_shows(content, fonts, "");
  if (shows.empty()) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(text);
  const std::string target = collapse_white_space(trimmed);
  const double tolerance = position_tolerance(font_size);

  std::vector<std::size_t> blank;
  for (std::size_t i = 0; i < shows.size() && blank.empty(); ++i) {
    if (!near_point(shows[i], font_name, tolerance, x, y)) continue;
    const std::string_view own = trim_unicode_white_space(shows[i].text);
    if (collapse_white_space(own) == target || own == trimmed) blank.push_back(i);
  }
  if (blank.empty() && !target.empty()) {
    if (auto run = find_blank_run(shows, font_name, tolerance, x, y, target)) {
      for (std::size_t k = run->first; k <= run->second; ++k) blank.push_back(k);
    }
  }
  // Last resort: every record near the point, and only those; the records
  // between them belong to other text.
  if (blank.empty()) blank = collect_runs_near_point(shows, font_name, font_size, x, y);
  if (blank.empty()) return std::nullopt;

  Bytes out;
  out.reserve(content.size());
  std::size_t copied = 0;
  for (std::size_t k : blank) {
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied),
               content.begin() + static_cast<std::ptrdiff_t>(shows[k].start));
    constexpr std::string_view kEmpty = "() Tj";
    out.insert(out.end(), kEmpty.begin(), kEmpty.end());
    copied = shows[k].end;
  }
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied), content.end());
  return out;
}

}  // namespace parvela::engine::text_edit
