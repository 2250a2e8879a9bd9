// Flowing read DOCX blocks onto Letter pages: greedy line filling in the
// four Helvetica faces, list labels from the numbering definitions, and
// tables as a grid of equal columns.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/convert/docx_import.h"
#include "engine/convert/text_import.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert::docx_import {
namespace {

constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
constexpr double kLeft = 72;
constexpr double kRight = 540;
constexpr double kTop = 720;
constexpr double kBottom = 72;
constexpr double kBodySize = 11;
constexpr double kLineFactor = 1.2;
constexpr double kListIndent = 18;
// The text column ends at kRight, so this edge still leaves 540 - 516 = 24 points, which is
// kMinTextWidth; change the three together.
constexpr double kMaxLeftEdge = 516;
constexpr double kMinTextWidth = 24;
constexpr double kTableSize = 10;
constexpr double kTableLineStep = 12;
constexpr double kTableWidth = 468;
constexpr double kHeadingSizes[] = {24, 20, 17, 14.5, 13, 12, 11.5};
constexpr std::size_t kListLevels = 9;
constexpr std::string_view kBullet = "\u2022";

const Standard14Metrics& metrics_of(StandardFont font) {
  const Standard14Metrics* m = standard14_metrics(base_font_name(font));
  if (m == nullptr) m = standard14_metrics("Helvetica");
  return *m;
}

// The sum is used as the enumerator's value: regular 0, bold 1, italic 2, bold italic 3.
// StandardFont has to keep its Helvetica faces in that order.
StandardFont face(bool bold, bool italic) { return static_cast<StandardFont>((bold ? 1 : 0) + (italic ? 2 : 0)); }

struct Token {
  enum class Kind : std::uint8_t { Word, Space, Break };
  Kind kind = Kind::Word;
  std::string text;
  RunStyle style;
};

double space_width(const RunStyle& s) {
  return text_width(" ", static_cast<StandardFont>(s.font_code), s.size);
}

double fragment_width(const LineRun& r) { return text_width(r.text, static_cast<StandardFont>(r.style.font_code), r.style.size); }

// Cuts runs into words, spaces and forced breaks for fill_lines. A word ends with its run, so one
// whose style changes midway gives two Word tokens with no Space between them.
std::vector<Token> tokens_of(const std::vector<DocxRun>& runs, double base, bool heading) {
  std::vector<Token> tokens;
  for (const DocxRun& run : runs) {
    RunStyle style;
    style.size = run.size.value_or(base);
    if (run.color) {
      style.red = run.color->red;
      style.green = run.color->green;
      style.blue = run.color->blue;
    }
    style.font_code = static_cast<std::uint8_t>(face(run.bold || heading, run.italic));
    std::string word;
    auto end_word = [&] {
      if (!word.empty()) tokens.push_back(Token{Token::Kind::Word, std::move(word), style});
      word.clear();
    };
    std::size_t pos = 0;
    const std::string_view text = run.text;
    while (pos < text.size()) {
      const std::size_t at = pos;
      const char32_t c = read_utf8_char(text, pos);
      const bool malformed = c == 0xFFFD && pos - at == 1;
      // A line feed is white space too, so this test has to come first or forced breaks would turn
      // into plain spaces.
      if (c == '\n') {
        end_word();
        tokens.push_back(Token{Token::Kind::Break, {}, style});
      } else if (is_unicode_white_space(c) && !malformed) {
        end_word();
        tokens.push_back(Token{Token::Kind::Space, {}, style});
      } else {
        word.append(text.substr(at, pos - at));
      }
    }
    end_word();
  }
  return tokens;
}

// Places words greedily, with s as the width used on the last line. With w = 100, a word of 60, a
// space of 5 and a word of 40 need 105, so the second word opens a new line and the space is
// dropped.
std::vector<std::vector<LineRun>> fill_lines(const std::vector<Token>& tokens, double w) {
  std::vector<std::vector<LineRun>> lines(1);
  double s = 0;
  std::optional<RunStyle> pending;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::Space:
        // A space is only remembered here and set once a word follows on the same line, so leading
        // and trailing spaces take no width and several in a row shrink to one.
        if (!lines.back().empty()) pending = t.style;
        break;
      case Token::Kind::Break:
        lines.emplace_back();
        s = 0;
        pending.reset();
        break;
      case Token::Kind::Word: {
        const StandardFont font = static_cast<StandardFont>(t.style.font_code);
        const double ww = text_width(t.text, font, t.style.size);
        const double sp = pending ? space_width(*pending) : 0;
        if (!lines.back().empty() && s + sp + ww > w) {
          lines.emplace_back();
          s = 0;
        } else if (pending) {
          push_run_text(lines.back(), " ", *pending);
          s += sp;
        }
        pending.reset();
        // By now such a word stands at the start of a line. Each line takes at least one
        // character, even one wider than w, so the loop always moves on.
        if (ww > w) {
          for (std::string_view ch : utf8_characters(t.text)) {
            const double cw = text_width(ch, font, t.style.size);
            if (s + cw > w && !lines.back().empty()) {
              lines.emplace_back();
              s = 0;
            }
            push_run_text(lines.back(), ch, t.style);
            s += cw;
          }
        } else {
          push_run_text(lines.back(), t.text, t.style);
          s += ww;
        }
        break;
      }
    }
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // One line stays even when it is empty, so a paragraph without text still takes up a line's
  // height.
  return lines;
}

bool only_white(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Keeps the writing position: page_ is the index of the page being filled and y_ the height
// reached on it, falling from kTop towards kBottom. Whatever draws must first make room, through
// new_page() if needed, because text and rules go to the current page_.
class Layout {
 public:
  explicit Layout(const DocxNumbering& numbering) : numbering_(numbering) {}

  Result<Document> run(const std::vector<DocxBlock>& blocks) {
    // page_ starts at 0, so a page has to exist before the first write; without blocks the result
    // is one blank page.
    PV_TRY(first, doc_.add_page(kPageWidth, kPageHeight));
    (void)first;
    for (const DocxBlock& block : blocks) {
      if (const auto* p = std::get_if<DocxParagraph>(&block)) {
        PV_CHECK(paragraph(*p));
      } else if (const auto* t = std::get_if<DocxTable>(&block)) {
        PV_CHECK(table(*t));
      }
    }
    return std::move(doc_);
  }

 private:
  Result<void> new_page() {
    PV_TRY(added, doc_.add_page(kPageWidth, kPageHeight));
    (void)added;
    ++page_;
    y_ = kTop;
    return {};
  }

  Result<void> write(std::string_view text, const RunStyle& style, double x, double y) {
    TextBlockSpec spec;
    spec.text = std::string(text);
    spec.font_size = style.size;
    spec.color = {style.red, style.green, style.blue};
    spec.line_height = kLineFactor;
    spec.font = static_cast<StandardFont>(style.font_code);
    spec.x = x;
    spec.y = y;
    return doc_.add_text_block(page_, spec);
  }

  Result<void> paragraph(const DocxParagraph& p) {
    double base = kBodySize;
    if (p.heading) {
      base = kHeadingSizes[std::min<std::size_t>(*p.heading, 6)];
      y_ -= 0.6 * base;
    }
    double x0 = p.left_indent + kLeft;
    // Level 0 is already indented by one step: a left indent of 36 at level 1 gives 72 + 36 + 2 *
    // 18 = 144.
    if (p.list_level) x0 += (static_cast<double>(*p.list_level) + 1) * kListIndent;
    x0 = std::min(x0, kMaxLeftEdge);
    const double w = std::max(kRight - x0, kMinTextWidth);
    std::vector<DocxRun> runs;
    // list_label advances the counters, so it is called once per list paragraph, in document
    // order. The label is an ordinary first run and wraps with the text.
    if (p.list_level) runs.push_back(DocxRun{list_label(p, numbering_, counters_), false, false, base, std::nullopt});
    runs.insert(runs.end(), p.runs.begin(), p.runs.end());
    const auto lines = fill_lines(tokens_of(runs, base, p.heading.has_value()), w);
    for (const auto& line : lines) {
      // Starting from base keeps the usual line height when all runs are smaller: 1.2 * 11 = 13.2
      // points in body text.
      double largest = base;
      double width = 0;
      for (const LineRun& f : line) {
        largest = std::max(largest, f.style.size);
        width += fragment_width(f);
      }
      const double height = kLineFactor * largest;
      // Tested for each line, so a paragraph can go on over the page. At y_ = 84 a body line would
      // end at 70.8, below 72, and moves to the next page.
      if (y_ - height < kBottom) PV_CHECK(new_page());
      y_ -= height;
      double x = x0;
      if (p.align == ParagraphAlign::Center) x += std::max((w - width) / 2, 0.0);
      else if (p.align == ParagraphAlign::Right) x += std::max(w - width, 0.0);
      for (const LineRun& f : line) {
        if (!only_white(f.text)) PV_CHECK(write(f.text, f.style, x, y_));
        x += fragment_width(f);
      }
    }
    y_ -= 0.4 * base;
    return {};
  }

  Result<void> table(const DocxTable& t) {
    std::size_t n = 1;
    for (const DocxRow& row : t.rows) n = std::max(n, row.size());
    // All columns share the width of the longest row: three columns get 156 points each, with 148
    // for text after 4 points of padding on either side.
    const double cw = kTableWidth / static_cast<double>(n);
    const double text_w = std::max(cw - 8, 10.0);
    y_ -= 4;
    RunStyle style;
    style.size = kTableSize;
    for (const DocxRow& row : t.rows) {
      const auto cells = collect_layout_lines(row, StandardFont::Helvetica, kTableSize, text_w);
      std::size_t most = 0;
      for (const auto& lines : cells) most = std::max(most, lines.size());
      // Two lines make a row of 2 * 12 + 8 = 32 points, with text at 14 and 26 below its top. Rows
      // are not split between pages.
      const double height = kTableLineStep * static_cast<double>(most) + 8;
      if (y_ - height < kBottom) PV_CHECK(new_page());
      // Read after the page check, since new_page() resets y_.
      const double top = y_;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        for (std::size_t i = 0; i < cells[c].size(); ++i) {
          if (cells[c][i].empty()) continue;
          PV_CHECK(write(cells[c][i], style, kLeft + static_cast<double>(c) * cw + 4,
                         top - 14 - kTableLineStep * static_cast<double>(i)));
        }
      }
      // Each row draws its own full box, so the grid is closed wherever a page ends. Passing n
      // also rules the columns that a short row leaves out.
      PV_CHECK(rules(n, cw, top, top - height));
      y_ -= height;
    }
    y_ -= 8;
    return {};
  }

  Result<void> rules(std::size_t n, double cw, double top, double bottom) {
    std::string s = "0.7 0.7 0.7 RG\n0.5 w\n";
    auto rule = [&](double x1, double y1, double x2, double y2) {
      s += fmt::format("{:.2f} {:.2f} m {:.2f} {:.2f} l S\n", x1, y1, x2, y2);
    };
    const double right = kLeft + static_cast<double>(n) * cw;
    rule(kLeft, top, right, top);
    rule(kLeft, bottom, right, bottom);
    for (std::size_t k = 0; k <= n; ++k) {
      const double x = kLeft + static_cast<double>(k) * cw;
      rule(x, top, x, bottom);
    }
    const std::vector<ObjectId> pages = doc_.page_ids();
    if (page_ >= pages.size()) return std::unexpected(PdfError::page_index(page_, pages.size()));
    const Bytes data(s.begin(), s.end());
    return doc_.append_page_content(pages[page_].id, pages[page_].gen, data);
  }

  const DocxNumbering& numbering_;
  Document doc_ = Document::new_document();
  std::size_t page_ = 0;
  double y_ = kTop;
  ListCounters counters_;
};

}  // namespace

double text_width(std::string_view text, StandardFont font, double size) {
  const Standard14Metrics& m = metrics_of(font);
  double units = 0;
  for (char c : text) units += m.width_of(static_cast<unsigned char>(c));
  // Metrics are in thousandths of the font size: 500 units at size 11 are 5.5 points.
  return units / 1000.0 * size;
}

std::vector<std::string> measure_wrap(std::string_view text, StandardFont font, double size, double width) {
  std::vector<std::string> lines;
  const double space = text_width(" ", font, size);
  std::string current;
  double s = 0;
  for (std::string_view word : split_unicode_words(text)) {
    const double ww = text_width(word, font, size);
    // The word starts on a line of its own and is cut between characters. Its tail stays in
    // current, so the next word can still join that line.
    if (ww > width) {
      if (!current.empty()) lines.push_back(std::move(current));
      current.clear();
      s = 0;
      for (std::string_view ch : utf8_characters(word)) {
        const double cw = text_width(ch, font, size);
        if (s + cw > width && !current.empty()) {
          lines.push_back(std::move(current));
          current.clear();
          s = 0;
        }
        current += ch;
        s += cw;
      }
    } else if (current.empty()) {
      current = std::string(word);
      s = ww;
    } else if (s + space + ww <= width) {
      current += ' ';
      current += word;
      s += space + ww;
    } else {
      lines.push_back(std::move(current));
      current = std::string(word);
      s = ww;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<std::vector<std::string>> collect_layout_lines(const DocxRow& row, StandardFont font, double size,
                                                           double width) {
  std::vector<std::vector<std::string>> out;
  for (const DocxCell& cell : row) {
    std::vector<std::string> lines;
    for (const DocxParagraph& p : cell) {
      std::string text;
      for (const DocxRun& r : p.runs) text += r.text;
      if (only_white(text)) continue;
      auto wrapped = measure_wrap(text, font, size, width);
      lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
    // An empty cell counts as one line, so a row of empty cells is still 20 points high.
    if (lines.empty()) lines.emplace_back();
    out.push_back(std::move(lines));
  }
  return out;
}

std::string list_label(const DocxParagraph& p, const DocxNumbering& numbering, ListCounters& counters) {
  if (!p.list_level) return {};
  if (!p.num_id) return std::string(kBullet) + " ";
  const std::size_t l = std::min<std::size_t>(*p.list_level, kListLevels - 1);
  const auto mapped = numbering.num_to_abstract.find(*p.num_id);
  // A number without a mapping is looked up as if it were the abstract id itself; if that finds no
  // level either, the default level gives a bullet.
  const std::uint32_t abstract_id = mapped != numbering.num_to_abstract.end() ? mapped->second : *p.num_id;
  const auto defined = numbering.levels.find({abstract_id, static_cast<std::uint8_t>(l)});
  const NumberingLevel level = defined != numbering.levels.end() ? defined->second : NumberingLevel{};
  // Counters belong to the num_id, not the abstract list, so two lists sharing a definition count
  // separately. A new entry starts with zeros.
  auto& counter = counters.try_emplace(*p.num_id).first->second;
  // With start = 5, the first item gives max(0, 4) + 1 = 5 and the next max(5, 4) + 1 = 6.
  counter[l] = std::max(counter[l], level.start - 1) + 1;
  // Deeper levels start over after an item further out. This comes before the bullet return, so
  // bullet items reset them too.
  for (std::size_t k = l + 1; k < kListLevels; ++k) counter[k] = 0;
  if (level.format == ListNumberFormat::Bullet) return std::string(kBullet) + " ";
  std::string label = level.text;
  for (std::size_t k = 1; k <= kListLevels; ++k) {
    const std::string placeholder = "%" + std::to_string(k);
    // An outer level that has had no item yet shows as 1, so "%1.%2" gives "1.1" for a first item
    // at the second level.
    const std::string number = format_list_number(level.format, std::max<std::uint32_t>(counter[k - 1], 1));
    std::string next;
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = label.find(placeholder, pos);
      if (at == std::string::npos) break;
      next.append(label, pos, at - pos);
      next += number;
      pos = at + placeholder.size();
    }
    next.append(label, pos, std::string::npos);
    label = std::move(next);
  }
  if (only_white(label)) label = format_list_number(level.format, std::max<std::uint32_t>(counter[0], 1));
  // The closing space becomes a Space token in tokens_of and parts the label from the text.
  return label + " ";
}

Result<Document> layout_document(const std::vector<DocxBlock>& blocks, const DocxNumbering& numbering) {
  return Layout(numbering).run(blocks);
}

}  // namespace parvela::engine::convert::docx_import
