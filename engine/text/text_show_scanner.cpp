#include "engine/text/text_show_scanner.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/content/text_show.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_lexing.h"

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
      : in_(content), fonts_(fonts), font_(initial_font) {}

  std::vector<TextShow> run() {
    while (pos_ < in_.size() && codes_ <= kMaxScannedCodes) step();
    return std::move(shows_);
  }

 private:
  void step() {
    const std::uint8_t b = in_[pos_];
    if (is_pdf_whitespace(b)) {
      ++pos_;
    } else if (b == '%') {
      pos_ = skip_comment(in_, pos_);
    } else if (starts_number(in_, pos_, true)) {
      number();
    } else if (b == '/') {
      name();
    } else if (b == '(' || (b == '<' && byte_at(in_, pos_ + 1) != '<')) {
      string_operand();
    } else if (b == '<') {
      pos_ += 2;  // a dictionary opener
    } else if (b == '[') {
      array_operand();
    } else if (is_operator_byte(b)) {
      operator_token();
    } else {
      ++pos_;
    }
  }

  void mark_operand() {
    if (!operands_start_) operands_start_ = pos_;
  }

  void number() {
    mark_operand();
    const std::size_t end = number_end(in_, pos_, false);
    if (auto v = parse_number(in_.subspan(pos_, end - pos_))) numbers_.push_back(*v);
    pos_ = end;
  }

  void name() {
    mark_operand();
    const std::size_t end = name_end(in_, pos_ + 1);
    const std::string name = utf8_lossy(as_text(in_.subspan(pos_ + 1, end - pos_ - 1)));
    // A font selection: the name, a size and Tf.
    std::size_t p = skip_white_space(in_, end);
    const std::uint8_t first = byte_at(in_, p);
    if ((first >= '0' && first <= '9') || first == '-' || first == '.') {
      const std::size_t size_end = number_end(in_, p, false);
      const std::size_t q = skip_white_space(in_, size_end);
      if (byte_at(in_, q) == 'T' && byte_at(in_, q + 1) == 'f' &&
          (q + 2 >= in_.size() || is_pdf_whitespace(in_[q + 2]) || is_pdf_delimiter(in_[q + 2]))) {
        font_ = name;
        font_size_ = parse_number(in_.subspan(p, size_end - p));
      }
    }
    pos_ = end;
  }

  ShowPiece read_string_piece(std::size_t& p) {
    ShowPiece piece;
    piece.start = p;
    piece.hex = in_[p] == '<';
    const StringToken token = piece.hex ? read_hex_string(in_, p) : read_literal_string(in_, p);
    piece.end = token.end;
    p = token.end;
    pending_bytes_ = piece.hex ? decode_hex_string(token.body) : unescape_literal_string(token.body);
    return piece;
  }

  void string_operand() {
    mark_operand();
    std::size_t p = pos_;
    ShowPiece piece = read_string_piece(p);
    const std::size_t q = skip_white_space(in_, p);
    if (byte_at(in_, q) == 'T' && byte_at(in_, q + 1) == 'j') {
      TextShow show = base_record(pos_, q + 2);
      show.bytes = std::move(pending_bytes_);
      piece.codes = decode(show.bytes);
      for (const ShowCode& code : piece.codes) show.text += code.text;
      show.pieces.push_back(std::move(piece));
      show.single = true;
      shows_.push_back(std::move(show));
      pos_ = q + 2;
      end_operator();
      return;
    }
    pos_ = p;
  }

  void array_operand() {
    mark_operand();
    const std::size_t open = pos_;
    std::size_t p = pos_ + 1;
    std::vector<ShowPiece> pieces;
    Bytes bytes;
    std::size_t strings = 0;
    bool closed = false;
    while (p < in_.size()) {
      const std::uint8_t b = in_[p];
      if (b == ']') {
        closed = true;
        ++p;
        break;
      }
      if (b == '(' || (b == '<' && byte_at(in_, p + 1) != '<')) {
        ShowPiece piece = read_string_piece(p);
        piece.codes = decode(pending_bytes_);
        bytes.insert(bytes.end(), pending_bytes_.begin(), pending_bytes_.end());
        pieces.push_back(std::move(piece));
        ++strings;
      } else if (starts_number(in_, p, true)) {
        const std::size_t end = number_end(in_, p, false);
        if (auto v = parse_number(in_.subspan(p, end - p))) {
          ShowPiece piece;
          piece.is_string = false;
          piece.value = *v;
          pieces.push_back(std::move(piece));
        }
        p = end;
      } else {
        p += (b == '<') ? 2 : 1;
      }
    }
    const std::size_t q = skip_white_space(in_, p);
    if (closed && !bytes.empty() && byte_at(in_, q) == 'T' && byte_at(in_, q + 1) == 'J') {
      TextShow show = base_record(open, q + 2);
      // The text of the whole array, decoded at once: a code split between
      // two strings still reads as one.
      for (const ShowCode& code : decode(bytes)) show.text += code.text;
      show.bytes = std::move(bytes);
      show.pieces = std::move(pieces);
      show.single = strings == 1;
      shows_.push_back(std::move(show));
      pos_ = q + 2;
      end_operator();
      return;
    }
    pos_ = p;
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

  void operator_token() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && is_operator_byte(in_[pos_])) ++pos_;
    const std::string_view op = as_text(in_.subspan(start, pos_ - start));
    apply(op, start);
    end_operator();
  }

  void end_operator() {
    numbers_.clear();
    operands_start_.reset();
  }

  void move_line(double tx, double ty) {
    m_[4] += tx * m_[0] + ty * m_[2];
    m_[5] += tx * m_[1] + ty * m_[3];
  }

  void apply(std::string_view op, std::size_t op_start) {
    const std::size_t n = numbers_.size();
    const auto top = [&](std::size_t back) { return numbers_[n - 1 - back]; };
    if (op == "BT") {
      m_ = {1, 0, 0, 1, 0, 0};
    } else if (op == "Tm" && n >= 6) {
      for (std::size_t k = 0; k < 6; ++k) m_[k] = numbers_[n - 6 + k];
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
      track_fill_color(op, op_start);
    }
  }

  void track_fill_color(std::string_view op, std::size_t op_start) {
    const auto bytes = [&] {
      const std::size_t from = operands_start_.value_or(op_start);
      return std::string(as_text(in_.subspan(from, pos_ - from)));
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

  ByteSpan in_;
  const PageFontTable& fonts_;
  std::size_t pos_ = 0;
  std::size_t codes_ = 0;
  std::string font_;
  std::optional<double> font_size_;
  std::array<double, 6> m_{1, 0, 0, 1, 0, 0};
  double leading_ = 0;
  std::int64_t render_mode_ = 0;
  double horizontal_scaling_ = 100;
  std::vector<double> numbers_;
  std::optional<std::size_t> operands_start_;
  FillColor fill_;
  std::vector<FillColor> saved_;
  std::size_t saved_overflow_ = 0;
  Bytes pending_bytes_;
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
