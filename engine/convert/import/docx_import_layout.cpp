// Flowing blocks (read from DOCX, HTML, RTF or CSV) onto pages: greedy line
// filling in the four Helvetica faces measured as they are drawn, list
// labels from the numbering definitions, pictures on lines of their own, and
// tables as ruled grids whose columns share the width by their text and
// whose rows run on over pages.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/convert/import/docx_import.h"
#include "engine/convert/import/import_strings.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/render/images.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert::docx_import {
namespace {

constexpr double kLineFactor = 1.2;
constexpr double kListIndent = 18;
constexpr double kMinTextWidth = 24;
// Indexed by heading level from 0. paragraph() clamps deeper levels to index 6, the last entry, so
// a change in length has to be made there too.
constexpr double kHeadingSizes[] = {24, 20, 17, 14.5, 13, 12, 11.5};
constexpr std::size_t kListLevels = 9;
constexpr std::string_view kBullet = "\u2022";
// Space between a cell's rules and its text.
constexpr double kCellInset = 4;
// The narrowest column share_column_widths gives, and the smallest table
// text a wide table shrinks to, with a little room to spare.
constexpr double kMinColumnWidth = 12;
constexpr double kMinTableSize = 4;
// Cell insets don't shrink with the text, so scaling by total / least alone could leave a row
// slightly too wide. Five columns of 92-point words plus 8 of inset need 500 points; on 400
// points, size 10 becomes 7.76 and they need about 397.
constexpr double kShrinkMargin = 0.97;
constexpr std::string_view kLog = "parvela::convert::docx_import";

const Standard14Metrics& metrics_of(StandardFont font) {
  const Standard14Metrics* m = standard14_metrics(base_font_name(font));
  if (m == nullptr) m = standard14_metrics("Helvetica");
  return *m;
}

// Builds the StandardFont value from two bits, bold 1 and italic 2, so bold italic is 3. The first
// four values of the enum have to stay in the order plain, bold, oblique, bold oblique.
StandardFont face(bool bold, bool italic) { return static_cast<StandardFont>((bold ? 1 : 0) + (italic ? 2 : 0)); }

struct Token {
  enum class Kind : std::uint8_t { Word, Space, Break, Image };
  Kind kind = Kind::Word;
  std::string text;
  RunStyle style;
  const DocxImage* image = nullptr;
};

// One line of a paragraph: text runs, or a picture alone.
struct FlowLine {
  std::vector<LineRun> runs;
  const DocxImage* image = nullptr;
  bool empty() const { return runs.empty() && image == nullptr; }
};

// Cuts runs into tokens that carry their run's style, with bold forced for headings. "a  b\nc"
// gives Word, Space, Space, Word, Break, Word. A run's end also ends a word, so a word that
// changes style midway is two Word tokens with no Space between.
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
    if (run.image) {
      tokens.push_back(Token{Token::Kind::Image, {}, style, run.image.get()});
      continue;
    }
    std::string word;
    auto end_word = [&] {
      if (!word.empty()) tokens.push_back(Token{Token::Kind::Word, std::move(word), style, nullptr});
      word.clear();
    };
    std::size_t pos = 0;
    const std::string_view text = run.text;
    while (pos < text.size()) {
      const std::size_t at = pos;
      const char32_t c = read_utf8_char(text, pos);
      const bool malformed = c == 0xFFFD && pos - at == 1;
      if (c == '\n') {
        end_word();
        tokens.push_back(Token{Token::Kind::Break, {}, style, nullptr});
      } else if (is_unicode_white_space(c) && !malformed) {
        end_word();
        tokens.push_back(Token{Token::Kind::Space, {}, style, nullptr});
      } else {
        word.append(text.substr(at, pos - at));
      }
    }
    end_word();
  }
  return tokens;
}

template <class Width>
std::vector<FlowLine> fill_lines(const std::vector<Token>& tokens, double w, Width width_of) {
  auto measure = [&](std::string_view text, const RunStyle& s) {
    return width_of(text, static_cast<StandardFont>(s.font_code), s.size);
  };
  std::vector<FlowLine> lines(1);
  double s = 0;
  // A space is held back until a word follows on the same line. That drops spaces at line starts
  // and ends and makes a run of spaces one, in the style of the last.
  std::optional<RunStyle> pending;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::Space:
        if (!lines.back().runs.empty()) pending = t.style;
        break;
      case Token::Kind::Break:
        lines.emplace_back();
        s = 0;
        pending.reset();
        break;
      case Token::Kind::Image:
        if (!lines.back().empty()) lines.emplace_back();
        lines.back().image = t.image;
        lines.emplace_back();
        s = 0;
        pending.reset();
        break;
      case Token::Kind::Word: {
        const double ww = measure(t.text, t.style);
        const double sp = pending ? measure(" ", *pending) : 0;
        // With 100 points of room, 70 used, a 5-point space and a 30-point word, 105 is too much:
        // the word opens a new line and the space is dropped. A line without text takes its word
        // whatever the width.
        if (!lines.back().runs.empty() && s + sp + ww > w) {
          lines.emplace_back();
          s = 0;
        } else if (pending) {
          push_run_text(lines.back().runs, " ", *pending);
          s += sp;
        }
        pending.reset();
        // A word wider than a whole line is broken between characters, at least one to a line. It
        // starts on a fresh line, since the test above has already left a line that held text.
        if (ww > w) {
          for (std::string_view ch : utf8_characters(t.text)) {
            const double cw = measure(ch, t.style);
            if (s + cw > w && !lines.back().runs.empty()) {
              lines.emplace_back();
              s = 0;
            }
            push_run_text(lines.back().runs, ch, t.style);
            s += cw;
          }
        } else {
          push_run_text(lines.back().runs, t.text, t.style);
          s += ww;
        }
        break;
      }
    }
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // At least one line is left, so an empty paragraph still takes a line's height.
  return lines;
}

bool only_white(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Plain-text counterpart of fill_lines: greedy, one style, white space between words reduced to
// one space. With width 50, spaces 3 and words 20 each, two words take 43 and a third, at 66,
// opens the next line. Blank text gives one empty line.
template <class Width>
std::vector<std::string> wrap_words(std::string_view text, double width, Width width_of) {
  std::vector<std::string> lines;
  const double space = width_of(" ");
  std::string current;
  double s = 0;
  for (std::string_view word : split_unicode_words(text)) {
    const double ww = width_of(word);
    if (ww > width) {
      if (!current.empty()) lines.push_back(std::move(current));
      current.clear();
      s = 0;
      for (std::string_view ch : utf8_characters(word)) {
        const double cw = width_of(ch);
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

// The text of each line of a cell that holds more than white space: its
// paragraphs, and within them the lines a break (w:br, w:cr) ends.
std::vector<std::string> cell_texts(const DocxCell& cell) {
  std::vector<std::string> out;
  for (const DocxParagraph& p : cell) {
    std::string text;
    for (const DocxRun& r : p.runs) text += r.text;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      if (!only_white(line)) out.push_back(std::move(line));
      start = end + 1;
    }
  }
  return out;
}

// One line of a table cell: text, or the top of a picture the cell holds
// (the lines after it that the picture covers are empty).
struct CellLine {
  std::string text;
  const DocxImage* image = nullptr;
  double width = 0, height = 0;
};

// Places blocks from the top of the page down. y_ is the cursor, in points from the page's bottom,
// and page_ the page being filled. Pictures and table rules go to the document at once, while text
// is queued in ImportText and appended by finish(), so text lies over them. A Layout serves for
// one run(), which moves the document out; the numbering and the ImportText are held by reference
// and must outlive it.
class Layout {
 public:
  Layout(const DocxNumbering& numbering, const FlowOptions& page, ImportText& text)
      : numbering_(numbering), page_options_(page), text_(text), left_(page.margin),
        right_(page.page_width - page.margin), top_(page.page_height - page.margin), bottom_(page.margin),
        y_(top_) {}

  Result<Document> run(const std::vector<DocxBlock>& blocks) {
    PV_TRY(first, doc_.add_page(page_options_.page_width, page_options_.page_height));
    (void)first;
    for (const DocxBlock& block : blocks) {
      if (const auto* p = std::get_if<DocxParagraph>(&block)) {
        PV_CHECK(paragraph(*p));
      } else if (const auto* t = std::get_if<DocxTable>(&block)) {
        PV_CHECK(table(*t));
      }
    }
    // Fonts are embedded and text is written only now, because each subset needs to know the
    // characters used on all pages.
    PV_CHECK(text_.finish(doc_));
    return std::move(doc_);
  }

 private:
  double width_of(std::string_view text, StandardFont font, double size) { return text_.width(text, font, size); }

  Result<void> new_page() {
    PV_TRY(added, doc_.add_page(page_options_.page_width, page_options_.page_height));
    (void)added;
    ++page_;
    y_ = top_;
    return {};
  }

  void write(std::string_view text, const RunStyle& style, double x, double y) {
    text_.draw(page_, x, y, style.size, {style.red, style.green, style.blue}, static_cast<StandardFont>(style.font_code),
               text);
  }

  // The picture scaled down, keeping its proportions, to fit `w` and the
  // page's height.
  std::pair<double, double> picture_size(const DocxImage& image, double w) const {
    // Sizes that are zero, negative or not a number become 0, which callers take as nothing to
    // draw.
    double pw = image.width > 0 ? image.width : 0;
    double ph = image.height > 0 ? image.height : 0;
    // The 1.0 keeps pictures from being enlarged. A 600 by 400 picture in a width of 300 on a page
    // with 700 points of height has factors 1, 0.5 and 1.75, so it is drawn at 300 by 200.
    const double fit = std::min({1.0, pw > 0 ? w / pw : 1.0, ph > 0 ? (top_ - bottom_) / ph : 1.0});
    return {pw * fit, ph * fit};
  }

  // Draws the picture with its lower-left corner at (x, y), pw by ph; a
  // picture that cannot be read is left out with a warning.
  Result<void> draw_picture(const DocxImage& image, double x, double y, double pw, double ph) {
    // Both sides are compared as unsigned bytes: where char is signed, 0xFF in the literal is -1
    // and would not equal the data's 255.
    const auto starts = [&](std::string_view magic) {
      return image.data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), image.data.begin(),
                                                             [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    Result<SourceImage> source = std::unexpected(PdfError::invalid_argument(""));
    if (starts("\xFF\xD8")) {
      source = read_jpeg_header(image.data);
    } else if (starts("\x89PNG")) {
      source = read_png(image.data);
    } else if (starts("GIF8")) {
      source = read_gif(image.data);
    } else if (starts("BM")) {
      source = read_bmp(image.data);
    } else {
      log::warn(kLog, "picture " + image.rel_id + " left out: only PNG, JPEG, GIF and BMP pictures are drawn");
      return {};
    }
    if (!source) {
      log::warn(kLog, "picture " + image.rel_id + " left out: " + source.error().display());
      return {};
    }
    ObjectId xobject;
    // Keyed by the picture's address, so a picture used by several runs is inserted once. The
    // blocks must stay alive through the layout for the addresses to hold.
    if (const auto it = placed_.find(&image); it != placed_.end()) {
      xobject = it->second;
    } else {
      PV_TRY(inserted, insert_image_xobject(doc_, *source));
      xobject = inserted;
      placed_[&image] = xobject;
    }
    return place_converted_image(doc_, page_, xobject, x, y, pw, ph, source->width, source->height);
  }

  Result<void> picture(const DocxImage& image, double x0, double w, ParagraphAlign align) {
    const auto [pw, ph] = picture_size(image, w);
    if (pw <= 0 || ph <= 0 || image.data.empty()) return {};
    if (y_ - ph < bottom_) PV_CHECK(new_page());
    y_ -= ph;
    double x = x0;
    if (align == ParagraphAlign::Center) x += std::max((w - pw) / 2, 0.0);
    else if (align == ParagraphAlign::Right) x += std::max(w - pw, 0.0);
    return draw_picture(image, x, y_, pw, ph);
  }

  // Puts the list label before the runs, fills lines, then places each on the page. y_ ends at the
  // last baseline or picture edge less 0.4 times the base size; headings also get 0.6 above them.
  Result<void> paragraph(const DocxParagraph& p) {
    double base = page_options_.body_size;
    if (p.heading) {
      base = kHeadingSizes[std::min<std::size_t>(*p.heading, 6)];
      y_ -= 0.6 * base;
    }
    const double max_left = right_ - kMinTextWidth;
    double x0 = p.left_indent + left_;
    if (p.list_level) x0 += (static_cast<double>(*p.list_level) + 1) * kListIndent;
    x0 = std::min(x0, max_left);
    const double w = std::max(right_ - x0, kMinTextWidth);
    std::vector<DocxRun> runs;
    // list_label advances the list's counter, so it must be called once for each list paragraph,
    // in document order. The label is an ordinary first run: it is measured and wrapped with the
    // text, and later lines start under it.
    if (p.list_level) runs.push_back(DocxRun{list_label(p, numbering_, counters_), false, false, base, std::nullopt, {}});
    runs.insert(runs.end(), p.runs.begin(), p.runs.end());
    const auto lines = fill_lines(tokens_of(runs, base, p.heading.has_value()), w,
                                  [this](std::string_view t, StandardFont f, double s) { return width_of(t, f, s); });
    for (const FlowLine& line : lines) {
      if (line.image != nullptr) {
        PV_CHECK(picture(*line.image, x0, w, p.align));
        continue;
      }
      // Starting from the base size gives a line without runs a height: at 10 points, 12.
      double largest = base;
      double width = 0;
      for (const LineRun& f : line.runs) {
        largest = std::max(largest, f.style.size);
        width += width_of(f.text, static_cast<StandardFont>(f.style.font_code), f.style.size);
      }
      const double height = kLineFactor * largest;
      // Checked before y_ moves, so a line whose baseline would fall below the bottom margin goes
      // to the next page whole.
      if (y_ - height < bottom_) PV_CHECK(new_page());
      y_ -= height;
      double x = x0;
      if (p.align == ParagraphAlign::Center) x += std::max((w - width) / 2, 0.0);
      else if (p.align == ParagraphAlign::Right) x += std::max(w - width, 0.0);
      for (const LineRun& f : line.runs) {
        if (!only_white(f.text)) write(f.text, f.style, x, y_);
        x += width_of(f.text, static_cast<StandardFont>(f.style.font_code), f.style.size);
      }
    }
    y_ -= 0.4 * base;
    return {};
  }

  // Measures the columns, shrinks the text once if the words are too wide, shares out the page
  // width, then wraps each row and draws it in pieces that fit the pages. A row may have fewer
  // cells than `n`, the fullest row's count.
  Result<void> table(const DocxTable& t) {
    double size = page_options_.table_size;
    std::size_t n = 1;
    for (const DocxRow& row : t.rows) n = std::max(n, row.size());
    // Captures `size` by reference, so after the shrink below the second measure() and the
    // wrapping use the new size.
    auto width = [&](std::string_view s) { return width_of(s, StandardFont::Helvetica, size); };
    // Each column's longest word and longest paragraph.
    std::vector<double> narrowest(n, 0), widest(n, 0);
    auto measure = [&] {
      std::fill(narrowest.begin(), narrowest.end(), 0.0);
      std::fill(widest.begin(), widest.end(), 0.0);
      for (const DocxRow& row : t.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          for (const std::string& text : cell_texts(row[c])) {
            widest[c] = std::max(widest[c], width(text) + 2 * kCellInset);
            for (std::string_view word : split_unicode_words(text))
              narrowest[c] = std::max(narrowest[c], width(word) + 2 * kCellInset);
          }
        }
      }
    };
    measure();
    // A row whose words cannot all stand side by side on the page is set
    // smaller rather than breaking its words.
    const double total = right_ - left_;
    double least = 0;
    for (double w : narrowest) least += std::max(w, kMinColumnWidth);
    if (least > total) {
      // Never below kMinTableSize; if the words are still too wide then, share_column_widths
      // squeezes the columns and wrap_words breaks words.
      size = std::max(size * total / least * kShrinkMargin, kMinTableSize);
      measure();
    }
    const double step = kLineFactor * size;
    // At size 10, lines step by 12 and the first baseline lies 14 below the top rule, 10 below the
    // inset.
    const double first_baseline = step + size * 0.2;
    const std::vector<double> widths = share_column_widths(narrowest, widest, total);
    std::vector<double> lefts(n + 1, left_);
    for (std::size_t c = 0; c < n; ++c) lefts[c + 1] = lefts[c] + widths[c];
    y_ -= 4;
    RunStyle style;
    style.size = size;
    for (const DocxRow& row : t.rows) {
      std::vector<std::vector<CellLine>> cells;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const double inner = std::max(widths[c] - 2 * kCellInset, 1.0);
        std::vector<CellLine> lines;
        for (const DocxParagraph& p : row[c]) {
          for (const std::string& text : cell_texts(DocxCell{p})) {
            for (std::string& wrapped : wrap_words(text, inner, width)) lines.push_back({std::move(wrapped)});
          }
          // A picture in the cell takes as many of its lines as it is tall.
          for (const DocxRun& r : p.runs) {
            if (!r.image) continue;
            const auto [pw, ph] = picture_size(*r.image, inner);
            if (pw <= 0 || ph <= 0) continue;
            lines.push_back({{}, r.image.get(), pw, ph});
            // With lines of 12 points, a picture 50 high takes ceil(4.17) = 5: its own line and
            // four empty ones that keep later text clear of it.
            const auto more = static_cast<std::size_t>(std::ceil(ph / step));
            for (std::size_t i = 1; i < more; ++i) lines.emplace_back();
          }
        }
        if (lines.empty()) lines.emplace_back();
        cells.push_back(std::move(lines));
      }
      std::size_t most = 0;
      for (const auto& lines : cells) most = std::max(most, lines.size());
      // The lines that fit in `room`: a row taller than a page goes on over
      // as many pages as it needs.
      const auto fitting = [&](double room) {
        // The 8 is the space above and below the lines, as in `height`: a room of 100 with lines
        // of 12 holds floor(92 / 12) = 7. Less than one line becomes 0 before the cast, since a
        // negative value can't be converted to an unsigned type.
        const double lines = std::floor((room - 8) / step);
        return lines < 1 ? std::size_t{0} : static_cast<std::size_t>(lines);
      };
      std::size_t from = 0;
      while (from < most) {
        const std::size_t left_over = most - from;
        std::size_t take = std::min(left_over, fitting(y_ - bottom_));
        // A row that doesn't fit here moves to a new page if none of it fits or if a fresh page
        // holds all the rest; otherwise it is split. Say 7 lines fit here and 50 on a page: 10
        // lines move together, while 60 are drawn as 7, 50 and 3.
        if (take < left_over && (take == 0 || fitting(top_ - bottom_) >= left_over)) {
          PV_CHECK(new_page());
          // At least one line is taken even if the page is too short for it; with 0 the loop would
          // never end.
          take = std::min(left_over, std::max<std::size_t>(fitting(top_ - bottom_), 1));
        }
        const double height = step * static_cast<double>(take) + 8;
        const double top = y_;
        for (std::size_t c = 0; c < cells.size(); ++c) {
          for (std::size_t i = from; i < from + take && i < cells[c].size(); ++i) {
            const CellLine& line = cells[c][i];
            const double line_top = top - kCellInset - step * static_cast<double>(i - from);
            if (line.image != nullptr) {
              PV_CHECK(draw_picture(*line.image, lefts[c] + kCellInset, line_top - line.height, line.width, line.height));
              continue;
            }
            if (line.text.empty()) continue;
            write(line.text, style, lefts[c] + kCellInset, top - first_baseline - step * static_cast<double>(i - from));
          }
        }
        // Each piece gets its own closed box, so a split row is ruled on both pages.
        PV_CHECK(rules(lefts, top, top - height));
        y_ -= height;
        from += take;
      }
    }
    y_ -= 8;
    return {};
  }

  Result<void> rules(const std::vector<double>& lefts, double top, double bottom) {
    ContentWriter s;
    s.stroke_rgb(0.7, 0.7, 0.7).line_width(0.5);
    // One rule a line, its ends in hundredths of a point.
    constexpr NumberFormat kEnd = NumberFormat::fixed(2);
    auto rule = [&](double x1, double y1, double x2, double y2) {
      s.operator_end(' ').number(x1, kEnd).number(y1, kEnd).op("m").number(x2, kEnd).number(y2, kEnd).op("l");
      s.operator_end('\n').stroke();
    };
    rule(lefts.front(), top, lefts.back(), top);
    rule(lefts.front(), bottom, lefts.back(), bottom);
    for (double x : lefts) rule(x, top, x, bottom);
    const std::vector<ObjectId> pages = doc_.page_ids();
    if (page_ >= pages.size()) return std::unexpected(PdfError::page_index(page_, pages.size()));
    return doc_.append_page_content(pages[page_].id, pages[page_].gen, s.take_bytes());
  }

  const DocxNumbering& numbering_;
  FlowOptions page_options_;
  ImportText& text_;
  double left_, right_, top_, bottom_;
  Document doc_ = Document::new_document();
  std::size_t page_ = 0;
  double y_;
  ListCounters counters_;
  std::map<const DocxImage*, ObjectId> placed_;
};

}  // namespace

double text_width(std::string_view text, StandardFont font, double size) {
  const Standard14Metrics& m = metrics_of(font);
  double units = 0;
  for (char c : text) units += m.width_of(static_cast<unsigned char>(c));
  return units / 1000.0 * size;
}

std::vector<std::string> measure_wrap(std::string_view text, StandardFont font, double size, double width) {
  return wrap_words(text, width, [&](std::string_view t) { return text_width(t, font, size); });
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
    if (lines.empty()) lines.emplace_back();
    out.push_back(std::move(lines));
  }
  return out;
}

// Counts the paragraph in `counters` as it builds the label, so calling it twice for one paragraph
// would skip a number. Without a list level the label is empty, and without a num_id it is a
// bullet that counts nothing.
std::string list_label(const DocxParagraph& p, const DocxNumbering& numbering, ListCounters& counters) {
  if (!p.list_level) return {};
  if (!p.num_id) return std::string(kBullet) + " ";
  const std::size_t l = std::min<std::size_t>(*p.list_level, kListLevels - 1);
  const auto mapped = numbering.num_to_abstract.find(*p.num_id);
  const std::uint32_t abstract_id = mapped != numbering.num_to_abstract.end() ? mapped->second : *p.num_id;
  const auto defined = numbering.levels.find({abstract_id, static_cast<std::uint8_t>(l)});
  const NumberingLevel level = defined != numbering.levels.end() ? defined->second : NumberingLevel{};
  // Counters are kept by num_id, so two lists that share a definition count separately.
  auto& counter = counters.try_emplace(*p.num_id).first->second;
  // The first item takes the level's start and later ones add 1: with start 3, the counter goes
  // from 0 to max(0, 2) + 1 = 3, then to max(3, 2) + 1 = 4.
  counter[l] = std::max(counter[l], level.start - 1) + 1;
  // A new item starts the deeper levels afresh, so items under 2 count from their start again, not
  // on from those under 1.
  for (std::size_t k = l + 1; k < kListLevels; ++k) counter[k] = 0;
  if (level.format == ListNumberFormat::Bullet) return std::string(kBullet) + " ";
  std::string label = level.text;
  for (std::size_t k = 1; k <= kListLevels; ++k) {
    const std::string placeholder = "%" + std::to_string(k);
    // A level that has had no item yet shows as 1 instead of 0: "%1.%2" with counters 0 and 1
    // gives "1.1" in decimal.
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
  return label + " ";
}

Result<Document> layout_document(const std::vector<DocxBlock>& blocks, const DocxNumbering& numbering) {
  ImportText text;
  return layout_document(blocks, numbering, FlowOptions{}, text);
}

Result<Document> layout_document(const std::vector<DocxBlock>& blocks, const DocxNumbering& numbering,
                                 const FlowOptions& page, ImportText& text) {
  return Layout(numbering, page, text).run(blocks);
}

std::vector<double> share_column_widths(const std::vector<double>& narrowest, const std::vector<double>& widest,
                                        double total) {
  const std::size_t n = narrowest.size();
  std::vector<double> out(n, n == 0 ? 0 : total / static_cast<double>(n));
  // The even share stands when there is no positive width to divide; written this way, the test
  // also catches a total that is not a number.
  if (n == 0 || !(total > 0)) return out;
  double min_sum = 0, max_sum = 0;
  std::vector<double> lo(n), hi(n);
  for (std::size_t c = 0; c < n; ++c) {
    // An empty column still keeps a little room.
    lo[c] = std::max(narrowest[c], kMinColumnWidth);
    hi[c] = std::max(widest[c], lo[c]);
    min_sum += lo[c];
    max_sum += hi[c];
  }
  // With lines of 100 and 50 and 300 points to fill, the 150 to spare go out as 100 and 50, giving
  // 200 and 100.
  if (max_sum <= total) {
    // Everything fits on one line: the spare width goes out in proportion.
    for (std::size_t c = 0; c < n; ++c) out[c] = hi[c] + (total - max_sum) * hi[c] / max_sum;
  } else if (min_sum <= total) {
    // Every word fits: the columns that wrap share what is left over.
    const double spread = max_sum - min_sum;
    // With least widths 50 and 50, full widths 250 and 50 and 200 points, the 100 left over all go
    // to the first column: 150 and 50.
    for (std::size_t c = 0; c < n; ++c)
      out[c] = lo[c] + (spread > 0 ? (total - min_sum) * (hi[c] - lo[c]) / spread : 0);
  } else {
    // Not even the words fit: they break between characters.
    for (std::size_t c = 0; c < n; ++c) out[c] = total * lo[c] / min_sum;
  }
  return out;
}

}  // namespace parvela::engine::convert::docx_import
