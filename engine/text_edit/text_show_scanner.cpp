/*
 * Walks a content stream through ContentProcessor, records what its Tj and TJ operators show, and
 * uses the records to blank text at a point. ShowScanner shares one ContentState with the
 * processor: begin() turns a show into a TextShow, while end() follows fill operators and font
 * selection once the state has changed. Offsets in the records refer to the scanned content, so
 * blank_text_at_point() can copy the bytes between them. It looks for one matching record, then
 * for a run of them, and last takes whatever starts near the point.
 */
#include "engine/text_edit/text_show_scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/content/content_processor.h"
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

struct FillColor {
  std::string space;  // the cs operator and its operand
  std::string color;  // g, rg, k, sc or scn and their operands
  // With both parts the space comes first, because the colour operands are read in it: "/CS0 cs"
  // and "0.2 scn" give these two operators on separate lines, in that order.
  std::string text() const {
    if (space.empty()) return color;
    if (color.empty()) return space;
    return space + "\n" + color;
  }
};

// What a record carries beyond the processor's state: the fill-colour
// operators in force and whether a "Tf" chose the font. Saved and restored
// with the state, through the processor's consumer mark.
struct ShowContext {
  FillColor fill;
  bool font_selected = false;
};

class ShowScanner final : public ContentConsumer {
 public:
  ShowScanner(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font)
      : content_(content), fonts_(fonts), state_(InterpretLimits{}) {
    state_.text.font_name = initial_font;
    contexts_.emplace_back();
  }

  std::vector<TextShow> run() {
    ContentProcessor processor(state_, *this);
    // This points at a local, so begin() may use it during this call alone. The records are moved
    // out at the end, so a scanner serves one run.
    processor_ = &processor;
    processor.run(content_);
    return std::move(shows_);
  }

  const FontInfo* font(std::string_view name) override {
    const auto it = fonts_.find(name);
    return it == fonts_.end() ? nullptr : &it->second;
  }

  // Reads line positions and matrices only.
  bool reads_shown_text() const override { return false; }

  bool begin(const ContentOperation& op) override {
    if (op.op == ContentOperator::ShowText || op.op == ContentOperator::ShowTextArray ||
        op.op == ContentOperator::NextLineShow || op.op == ContentOperator::SpacingNextLineShow) {
      // Counted before any early return, so the quote operators and shows with an unusable operand
      // use up a number too: for Tj, ' and Tj the two records get ordinals 0 and 2.
      ordinal_ = shows_seen_++;
    }
    // Tested between operators, not inside a string, so the total can end above the cap by what
    // the last show added. Records made so far are still returned.
    if (codes_ > kMaxScannedCodes) {
      processor_->stop();
      return false;
    }
    // Quote operators are not followed: callers expand them first.
    if (op.op == ContentOperator::NextLineShow || op.op == ContentOperator::SpacingNextLineShow) return false;
    const ContentToken* last = op.all_operands.empty() ? nullptr : &op.all_operands.back();
    if (op.op == ContentOperator::ShowText) {
      if (last != nullptr && last->is_string()) show_string(*last, op);
    } else if (op.op == ContentOperator::ShowTextArray) {
      if (last != nullptr && last->kind == ContentToken::Kind::Array) show_array(*last, op);
    }
    return true;
  }

  void end(const ContentOperation& op) override {
    switch (op.op) {
      // The processor has already put the saved consumer_mark back here. Cutting the list to that
      // mark makes the next pushed copy land at mark + 1.
      case ContentOperator::Restore:
        // Contexts made after the restored one are no longer reachable.
        if (contexts_.size() > state_.consumer_mark + 1) contexts_.resize(state_.consumer_mark + 1);
        break;
      case ContentOperator::Font:
        if (op.operands.size() >= 2 && !context().font_selected) change().font_selected = true;
        break;
      case ContentOperator::FillSpace:
        // A new space resets the current colour to its initial value, so the colour held so far is
        // dropped.
        change().fill = {std::string(operation_text(op)), {}};
        break;
      case ContentOperator::FillGray: case ContentOperator::FillRgb: case ContentOperator::FillCmyk:
        // These operators choose a device space along with the colour, so a held cs must go: this
        // one operator sets both again.
        change().fill = {{}, std::string(operation_text(op))};
        break;
      case ContentOperator::FillColor: case ContentOperator::FillColorN:
        change().fill.color = std::string(operation_text(op));
        break;
      default:
        break;
    }
  }

 private:
  const ShowContext& context() const { return contexts_[state_.consumer_mark]; }
  // The context in force, to change: itself when no open "q" saved it,
  // else a copy made the one in force. Marks only grow between saves, so
  // the context was made after the innermost open "q" exactly when its mark
  // is above that save's.
  ShowContext& change() {
    // Example: with mark 0 in force, q saves 0. A following rg finds 0 < 0 false, pushes a copy
    // and moves the mark to 1; a second rg finds 0 < 1 and edits that copy in place. Q brings back
    // mark 0 and with it the untouched context.
    const std::size_t mark = state_.consumer_mark;
    if (state_.saved_marks.empty() || state_.saved_marks.back() < mark) return contexts_[mark];
    contexts_.push_back(contexts_[mark]);
    state_.consumer_mark = contexts_.size() - 1;
    return contexts_.back();
  }

  std::string_view operation_text(const ContentOperation& op) const {
    // Both offsets are clamped, the end to the content and the start to that end, so subspan()
    // stays inside the data and a reversed range gives empty text.
    const std::size_t to = std::min(op.end, content_.size());
    const std::size_t from = std::min(op.start, to);
    return as_text(content_.subspan(from, to - from));
  }

  static ShowPiece string_piece(const ContentToken& token) {
    ShowPiece piece;
    piece.start = token.start;
    piece.end = token.end;
    piece.hex = token.kind == ContentToken::Kind::HexString;
    return piece;
  }

  void show_string(const ContentToken& string, const ContentOperation& op) {
    TextShow show = base_record(string.start, op.end);
    show.bytes.assign(string.bytes.begin(), string.bytes.end());
    ShowPiece piece = string_piece(string);
    piece.codes = decode(show.bytes);
    for (const ShowCode& code : piece.codes) show.text += code.text;
    show.pieces.push_back(std::move(piece));
    show.single = true;
    shows_.push_back(std::move(show));
  }

  void show_array(const ContentToken& array, const ContentOperation& op) {
    std::vector<ShowPiece> pieces;
    Bytes bytes;
    std::size_t strings = 0;
    for (const ContentToken& e : array.elements) {
      if (e.is_string()) {
        ShowPiece piece = string_piece(e);
        const ByteSpan own = as_bytes(e.bytes);
        // Each string is decoded apart from its neighbours, so a piece's codes belong to its own
        // bytes. When a code is split between two strings, the pieces' texts therefore differ from
        // the record's joined text.
        piece.codes = decode(own);
        bytes.insert(bytes.end(), own.begin(), own.end());
        pieces.push_back(std::move(piece));
        ++strings;
      } else if (e.is_number()) {
        ShowPiece piece;
        piece.is_string = false;
        piece.value = e.number_or_zero();
        piece.start = e.start;
        piece.end = e.end;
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
    // Counts bytes, whatever the code width, and those of an array twice, as show_array() decodes
    // the pieces and then the whole: a 10-byte array adds 20.
    codes_ += bytes.size();
    return decode_show_string(bytes, state_.text.font_name, fonts_);
  }

  TextShow base_record(std::size_t start, std::size_t end) const {
    const TextState& ts = state_.text;
    // The line matrix, unlike the text matrix, does not advance as text is shown, so consecutive
    // shows on one line carry the same e and f.
    const Matrix& m = ts.line_matrix;
    TextShow show;
    show.font = ts.font_name;
    show.start = start;
    show.end = end;
    show.a = m[0], show.b = m[1], show.c = m[2], show.d = m[3], show.e = m[4], show.f = m[5];
    show.render_mode = ts.render_mode;
    show.horizontal_scaling = ts.horizontal_scaling;
    if (context().font_selected) show.font_size = ts.font_size;
    show.fill_color = context().fill.text();
    show.ordinal = ordinal_;
    return show;
  }

  ByteSpan content_;
  const PageFontTable& fonts_;
  ContentState state_;
  ContentProcessor* processor_ = nullptr;
  std::vector<ShowContext> contexts_;
  std::size_t codes_ = 0;
  std::uint32_t shows_seen_ = 0;
  std::uint32_t ordinal_ = 0;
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
    // Font and place are checked for the start alone; the records joined to it may stand elsewhere
    // and use another font.
    if (!near_point(shows[i], font_name, tolerance, x, y)) continue;
    std::string plain;
    std::string spaced;
    for (std::size_t k = i; k < shows.size() && k - i < kMaxRunRecords; ++k) {
      if (budget-- == 0) return std::nullopt;
      const std::string& t = shows[k].text;
      // Records "Hel" and "lo" match "Hello" through plain; "Hello" and "world" match "Hello
      // world" through spaced. No separator is added where a space already stands on either side.
      if (k > i && !spaced.empty() && spaced.back() != ' ' && (t.empty() || t.front() != ' ')) spaced += ' ';
      plain += t;
      spaced += t;
      const std::string plain_c = collapse_white_space(trim_unicode_white_space(plain));
      if (plain_c == target || collapse_white_space(trim_unicode_white_space(spaced)) == target) {
        return std::pair{i, k};
      }
      // More records do not shorten the text, so once plain exceeds the target by more than 24
      // bytes this start is given up.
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

// The font decides the split: an unknown one gives a code per byte read as Latin-1, a simple one a
// code per byte through its maps, a composite one the codes its CMap splits off, or two-byte codes
// when it has no such map.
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
      // A code said to be longer than the bytes left keeps its text but gets empty bytes, as do
      // codes of non-zero length after it; nothing is read past the end.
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
  // Needed before std::max, which would return a NaN given as its first argument, and no distance
  // compares as within NaN. Otherwise a size of 10 gives 1.5 and 20 gives 3.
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
  // An empty target gains nothing from joining: a run of empty shows would start with one that the
  // loop above has already taken.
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
  // Indices ascend and the records do not overlap, so copied moves forward only. Blanking the show
  // in "(Hi) Tj ET" leaves "() Tj ET".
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
