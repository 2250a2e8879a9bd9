/*
 * Turns plain text, CSV, HTML and RTF into PDF documents, plain text or lists of blocks. Plain
 * text is wrapped by an estimated character count, corrected by measured widths, and queued page
 * by page on an ImportText, whose finish() has to follow the last draw. CSV, HTML and RTF become
 * paragraphs and tables that docx_import::layout_document sets on pages. The HTML and RTF readers
 * share FlowBuilder, which holds the open paragraph and the stack of open tables, and both carry
 * on past malformed markup instead of reporting it.
 */
#include "engine/convert/import/other_to_pdf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "platform/system/code_pages.h"

namespace parvela::engine::convert {

namespace {

// Table text against body text.
constexpr double kTableSizeFactor = 10.0 / 12.0;

// A non-negative count from a figure: negative or NaN gives 0, too large
// the largest count.
std::size_t count_of(double value) {
  if (!(value >= 0)) return 0;
  // Casting a double outside the range of the integer type is undefined, so large values and
  // infinity are caught first. With a 64-bit size_t the limit becomes 2^64 as a double, one more
  // than the type holds, hence >= and not >.
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(std::floor(value));
}

// The words of `piece`, split at white space, as byte ranges of it.
std::vector<std::string_view> words_of(std::string_view piece) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // Holds where the current word began and is empty between words, so a run of white space yields
  // no empty words.
  std::optional<std::size_t> start;
  while (pos < piece.size()) {
    std::size_t at = pos;
    char32_t c = read_utf8_char(piece, pos);
    // A malformed byte is not white space, whatever it was replaced by.
    bool white = is_unicode_white_space(c) && !(c == 0xFFFD && pos - at == 1);
    if (white) {
      if (start) words.push_back(piece.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) words.push_back(piece.substr(*start));
  return words;
}

// The characters of a UTF-8 text, as shown: a malformed byte counts as one.
std::size_t shown_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) read_utf8_char(text, pos);
  return n;
}

// Lines of at most `capacity` characters (not bytes: a Cyrillic or Greek
// letter is two of them), broken at white space.
std::vector<std::string> wrap_lines(std::string_view text, std::size_t capacity) {
  std::vector<std::string> lines;
  // With no room for one estimated character the text comes back as a single line, its line ends
  // still inside. fit_lines then breaks it at white space, provided the width is positive.
  if (capacity == 0) {
    lines.emplace_back(text);
    return lines;
  }
  std::size_t start = 0;
  // Each pass takes one source line. An empty text gives one blank line and a final line break
  // gives a blank line after it, so the result has at least one line.
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::vector<std::string_view> words = words_of(piece);
    if (words.empty()) {
      lines.emplace_back();
    } else {
      std::string line(words.front());
      std::size_t length = shown_length(line);
      for (std::size_t i = 1; i < words.size(); ++i) {
        const std::size_t word_length = shown_length(words[i]);
        // The 1 is the joining space: at capacity 10, a line of 4 characters takes a word of 5 but
        // not one of 6. A word longer than the capacity gets a line of its own, and fit_lines
        // decides by its measured width whether it must be broken.
        if (length + 1 + word_length <= capacity) {
          line += ' ';
          line += words[i];
          length += 1 + word_length;
        } else {
          lines.push_back(std::move(line));
          line.assign(words[i]);
          length = word_length;
        }
      }
      lines.push_back(std::move(line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

namespace {

// `word` broken between characters into pieces as wide as fit in `width`;
// the last piece, which may take more, is left in `piece` (its width in
// `used`).
void break_word(std::string_view word, ImportText& painter, double size, double width, std::vector<std::string>& out,
                std::string& piece, double& used) {
  // The caller passes an empty piece and a used width of 0, so the first piece starts at the left
  // edge.
  std::size_t pos = 0;
  while (pos < word.size()) {
    const std::size_t at = pos;
    read_utf8_char(word, pos);
    const std::string_view ch = word.substr(at, pos - at);
    const double w = painter.width(ch, StandardFont::Helvetica, size);
    // A character wider than the whole line is still put on an empty piece. Without the second
    // test an empty line would be emitted before it.
    if (used + w > width && !piece.empty()) {
      out.push_back(std::move(piece));
      piece.clear();
      used = 0;
    }
    piece += ch;
    used += w;
  }
}

// Lines wider than `width` (a font wider than the character count
// assumed) broken again at the last white space that fits; only a word
// wider than the whole line is broken between its characters.
std::vector<std::string> fit_lines(std::vector<std::string> lines, ImportText& painter, double size, double width) {
  std::vector<std::string> out;
  for (std::string& line : lines) {
    // Nothing can be fitted to a width that is zero, negative or NaN, so those lines pass
    // unchanged, as do lines already narrow enough. Only lines that are too wide have their inner
    // white space reduced to single spaces here.
    if (!(width > 0) || painter.width(line, StandardFont::Helvetica, size) <= width) {
      out.push_back(std::move(line));
      continue;
    }
    const double space = painter.width(" ", StandardFont::Helvetica, size);
    std::string piece;
    double used = 0;
    for (const std::string_view word : words_of(line)) {
      const double w = painter.width(word, StandardFont::Helvetica, size);
      if (!piece.empty() && used + space + w <= width) {
        piece += ' ';
        piece += word;
        used += space + w;
        continue;
      }
      // The word does not fit after what is there, so the piece is finished first and both
      // branches below start on a fresh line.
      if (!piece.empty()) {
        out.push_back(std::move(piece));
        piece.clear();
        used = 0;
      }
      if (w <= width) {
        piece.assign(word);
        used = w;
      } else {
        // The tail of the broken word stays in piece with its width in used, so the next word can
        // still join it on the same line.
        break_word(word, painter, size, width, out, piece, used);
      }
    }
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace

Result<Document> text_to_pdf(std::string_view text, const TextPageOptions& options, const ImportFontSource& fonts) {
  Document doc = Document::new_document();
  ImportText painter(fonts);
  PV_CHECK(append_text_pages(doc, painter, text, options));
  // The pages exist by now, but their text is only queued; it has to be written before the
  // document is returned.
  PV_CHECK(painter.finish(doc));
  return doc;
}

namespace {

std::vector<std::string> laid_lines(ImportText& painter, std::string_view text, const TextPageOptions& o) {
  // Estimates a character at half the font size: a page 612 points wide with margins of 72 at size
  // 12 gives (612 - 144) / 6 = 78 characters. Lines that measure wider are broken again by
  // fit_lines, but lines that measure narrower are not filled up.
  const std::size_t capacity = count_of((o.page_width - 2 * o.margin) / (0.5 * o.font_size));
  return fit_lines(wrap_lines(text, capacity), painter, o.font_size, o.page_width - 2 * o.margin);
}

std::size_t lines_per_page(const TextPageOptions& o) {
  // A page 792 points high with margins of 72, at size 12 and line spacing 1.5, holds (792 - 144)
  // / 18 = 36 lines. The result is 0 when not even one fits, which callers test before drawing.
  return count_of((o.page_height - 2 * o.margin) / (o.font_size * o.line_spacing));
}

// Pages of `lines`, `per_page` a page; at most `max_pages` of them.
Result<void> draw_lines(Document& doc, ImportText& painter, const std::vector<std::string>& lines,
                        const TextPageOptions& o, std::size_t per_page, std::size_t max_pages) {
  std::size_t next = 0;
  // Counting starts after the pages the document already has, so the queued text lands on the
  // pages added here and not on earlier ones.
  std::size_t index = doc.page_ids().size();
  // The pages == 0 test gives one blank page even when there are no lines. Lines left over once
  // max_pages is reached are not drawn.
  for (std::size_t pages = 0; pages < max_pages && (next < lines.size() || pages == 0); ++pages, ++index) {
    PV_TRY(page, doc.add_page(o.page_width, o.page_height));
    (void)page;
    double y = o.page_height - o.margin - o.font_size;
    for (std::size_t n = 0; n < per_page && next < lines.size(); ++n, ++next) {
      // A blank line queues nothing but still moves y down, which keeps the gap between
      // paragraphs.
      if (!lines[next].empty()) painter.draw(index, o.margin, y, o.font_size, {0, 0, 0}, StandardFont::Helvetica, lines[next]);
      y -= o.font_size * o.line_spacing;
    }
  }
  return {};
}

}  // namespace

Result<void> append_text_pages(Document& doc, ImportText& painter, std::string_view text, const TextPageOptions& o) {
  const std::vector<std::string> lines = laid_lines(painter, text, o);
  const std::size_t per_page = lines_per_page(o);
  // This has to come before draw_lines: with no lines to a page and no limit on pages, its loop
  // would add pages without ever using up a line.
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for text"));
  if (lines.empty()) return {};
  return draw_lines(doc, painter, lines, o, per_page, std::numeric_limits<std::size_t>::max());
}

Result<void> append_text_page_fitted(Document& doc, ImportText& painter, std::string_view text,
                                     const TextPageOptions& options) {
  constexpr double kSmallest = 1.0 / 3;
  constexpr double kStep = 0.9;
  TextPageOptions o = options;
  std::vector<std::string> lines = laid_lines(painter, text, o);
  // The text is wrapped anew at each size, because smaller type fits more characters on a line as
  // well as more lines on a page. The second test stops before the size falls under a third of the
  // original: from 12 points at most ten steps are taken, down to about 4.18. The single page
  // allowed below then takes what fits.
  while (lines.size() > lines_per_page(o) && o.font_size * kStep >= options.font_size * kSmallest) {
    o.font_size *= kStep;
    lines = laid_lines(painter, text, o);
  }
  const std::size_t per_page = lines_per_page(o);
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for text"));
  return draw_lines(doc, painter, lines, o, per_page, 1);
}

// ---- CSV ----

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Working on bytes is enough, since the bytes of a multi-byte UTF-8 character are all above
    // 0x7F and cannot be mistaken for a quote, comma or line end.
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote inside quotes stands for one quote.
        field += '"';
        ++i;
      } else {
        // Only the quoted state ends here, not the field, so text after the closing quote is added
        // to it: "a"b reads as ab.
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        // A quote opens a quoted stretch anywhere in a field, and commas and line ends inside it
        // are plain text until it closes.
        quoted = true;
        break;
      case ',':
        row.push_back(std::move(field));
        field.clear();
        break;
      case '\n':
        // A blank line therefore gives a row with one empty field rather than no row.
        row.push_back(std::move(field));
        field.clear();
        rows.push_back(std::move(row));
        row.clear();
        break;
      case '\r':
        // Dropped outside quotes, so that CRLF and LF files give the same fields; inside quotes
        // the branch above keeps it.
        break;
      default:
        field += c;
    }
  }
  // Stores a last row that has no line end after it. A file that does end in one has nothing left
  // here and gets no extra row.
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Flowing page settings for the text-like imports: the options' page and
// margins, body text at their font size and table text a little smaller.
docx_import::FlowOptions flow_options(const TextPageOptions& o) {
  docx_import::FlowOptions flow;
  flow.page_width = o.page_width;
  flow.page_height = o.page_height;
  flow.margin = o.margin;
  flow.body_size = o.font_size;
  // Body text at 12 points gives table text at 10.
  flow.table_size = o.font_size * kTableSizeFactor;
  return flow;
}

docx_import::DocxParagraph text_paragraph(std::string text) {
  docx_import::DocxParagraph p;
  docx_import::DocxRun run;
  run.text = std::move(text);
  p.runs.push_back(std::move(run));
  return p;
}

}  // namespace

Result<Document> csv_to_pdf(std::string_view text, const TextPageOptions& o, const ImportFontSource& fonts) {
  const auto rows = parse_csv(text);
  if (rows.empty()) return std::unexpected(PdfError::invalid_argument("CSV file has no rows"));
  const std::size_t per_page = count_of((o.page_height - 2 * o.margin) / (o.line_spacing * o.font_size));
  if (per_page == 0 || !(o.page_width - 2 * o.margin > 0))
    return std::unexpected(PdfError::invalid_argument("Page too small for CSV table"));
  docx_import::DocxTable table;
  for (const auto& row : rows) {
    docx_import::DocxRow cells;
    // A cell is a list of paragraphs; a CSV field fills one with a single paragraph, line breaks
    // within the field included.
    for (const std::string& cell : row) cells.push_back({text_paragraph(cell)});
    if (cells.empty()) cells.emplace_back();
    table.rows.push_back(std::move(cells));
  }
  ImportText painter(fonts);
  return docx_import::layout_document({docx_import::DocxBlock(std::move(table))}, {}, flow_options(o), painter);
}

// ---- HTML ----

namespace {

// Counted from after the ampersand and including the semicolon. The longest code point without
// leading zeros, "&#x10FFFF;", needs exactly 9. The limit also keeps a lone ampersand from pairing
// with a semicolon far off in the text.
constexpr std::size_t kMaxReferenceLength = 9;

bool breaks_line(std::string_view tag) {
  static constexpr std::array<std::string_view, 12> kBreaking = {"p",  "div", "br", "li", "tr", "h1",
                                                                 "h2", "h3",  "h4", "h5", "h6", "hr"};
  return std::find(kBreaking.begin(), kBreaking.end(), tag) != kBreaking.end();
}

// `ref` runs from after "&" to its ";" included. Nothing when it is to be
// kept as written.
std::optional<std::string> decode_reference(std::string_view ref) {
  // Relies on ref ending in its semicolon, which append_reference makes sure of; on an empty ref
  // the subtraction would wrap round.
  std::string_view body = ref.substr(0, ref.size() - 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kNamed = {{
      {"lt", "<"},           {"gt", ">"},           {"amp", "&"},          {"quot", "\""},
      {"apos", "'"},         {"nbsp", " "},         {"copy", "\u00A9"},    {"reg", "\u00AE"},
      {"euro", "\u20AC"},    {"pound", "\u00A3"},   {"yen", "\u00A5"},     {"cent", "\u00A2"},
      {"sect", "\u00A7"},    {"deg", "\u00B0"},     {"plusmn", "\u00B1"},  {"times", "\u00D7"},
      {"divide", "\u00F7"},  {"middot", "\u00B7"},  {"bull", "\u2022"},    {"hellip", "\u2026"},
      {"ndash", "\u2013"},   {"mdash", "\u2014"},   {"lsquo", "\u2018"},   {"rsquo", "\u2019"},
      {"ldquo", "\u201C"},   {"rdquo", "\u201D"},   {"laquo", "\u00AB"},   {"raquo", "\u00BB"},
      {"trade", "\u2122"},
  }};
  for (const auto& [name, text] : kNamed)
    if (body == name) return std::string(text);
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value_in_base(c, hex ? 16 : 10);
    if (d < 0) return std::nullopt;
    // Cannot overflow, because the caller's length limit leaves room for at most seven digits,
    // below 2^28 even in hexadecimal.
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
  }
  std::string out;
  // Zero, values past the end of Unicode and surrogate halves have no character of their own:
  // "&#55357;" is 0xD83D, half of a pair, and gives U+FFFD.
  bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  append_utf8(out, valid ? static_cast<char32_t>(value) : char32_t{0xFFFD});
  return out;
}

// Skips the raw text of a script or style element: from `pos`, the index
// of the "<" of its end tag, or the end of the input.
// Appends what the character reference at the '&' at `i` stands for (or
// its own text when it names nothing, or runs on without a ';') and
// returns where reading goes on.
std::size_t append_reference(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  const std::size_t stop = std::min(text.size(), i + 1 + kMaxReferenceLength);
  while (j < stop && text[j] != ';') ++j;
  if (j >= stop) {
    out.append(text.substr(i, j - i));
    return j;
  }
  if (auto decoded = decode_reference(text.substr(i + 1, j - i))) {
    out += *decoded;
  } else {
    out.append(text.substr(i, j + 1 - i));
  }
  return j + 1;
}

std::size_t skip_raw_text(std::string_view html, std::size_t pos, std::string_view tag) {
  const std::string closing = "</" + std::string(tag);
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) return html.size();
    // Only the input is lowercased, so tag has to be lowercase already. The position returned is
    // the "<" itself, which lets the caller read the end tag like any other tag.
    if (ascii_lowercase(html.substr(lt, closing.size())) == closing) return lt;
    pos = lt + 1;
  }
  return html.size();
}

std::string clean_lines(std::string_view text) {
  std::string out;
  bool in_blank_run = false;
  std::size_t start = 0;
  // The text after the last line break counts as a line even when empty, which is why start may
  // equal the size. Several blank lines in a row come out as one.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed(trim_unicode_white_space(line));
    if (!trimmed.empty()) {
      out += trimmed;
      out += '\n';
      in_blank_run = false;
    } else if (!in_blank_run) {
      out += '\n';
      in_blank_run = true;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

bool ends_tag_name(char c) { return c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  std::string last_tag;
  bool in_tag = false;
  std::size_t i = 0;
  auto end_tag = [&] {
    std::string tag = ascii_lowercase(last_tag);
    if (breaks_line(tag)) out += '\n';
    in_tag = false;
    ++i;
    // Script and style hold code, not text.
    if (tag == "script" || tag == "style") {
      // i is already past the ">" of the start tag, so the search covers the element's content
      // only, and a "<" within code is not taken for a tag.
      i = skip_raw_text(html, i, tag);
      last_tag.clear();
    }
  };
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      std::size_t j = i + 1;
      while (j < html.size() && !ends_tag_name(html[j])) ++j;
      if (j >= html.size()) break;
      // The slash of a closing tag ends the name at once and leaves it empty, so end_tag() adds a
      // line break for "<p>" but none for "</p>".
      last_tag.assign(html.substr(i + 1, j - i - 1));
      if (html[j] == '>') {
        i = j;
        end_tag();
      } else {
        in_tag = true;
        i = j;
      }
    } else if (c == '>') {
      end_tag();
    } else if (in_tag) {
      ++i;
    } else if (c == '&') {
      i = append_reference(html, i, out);
    } else {
      out += c;
      ++i;
    }
  }
  return clean_lines(out);
}

namespace {

// What a reader of marked-up text builds: paragraphs into the body or into
// the cell of the innermost open table, tables flattened into their cell
// when nested.
class FlowBuilder {
 public:
  FlowDocument take() {
    // The open paragraph is stored before the tables close, so that it still reaches its cell.
    // Tables the input left open are then closed from the innermost outwards, and their content is
    // kept.
    end_paragraph();
    while (!tables_.empty()) close_table();
    return std::move(out_);
  }

  // Creates the paragraph on first use, which lets a reader set its heading or list level before
  // text arrives. The reference holds only until end_paragraph().
  docx_import::DocxParagraph& paragraph() {
    if (!paragraph_) paragraph_.emplace();
    return *paragraph_;
  }

  void text(std::string_view text, bool bold, bool italic) {
    if (text.empty()) return;
    auto& runs = paragraph().runs;
    // Text of the same style extends the last run, so input that arrives in small pieces does not
    // give a run for each. A run with an image is left alone.
    if (!runs.empty() && runs.back().bold == bold && runs.back().italic == italic && !runs.back().image) {
      runs.back().text += text;
      return;
    }
    docx_import::DocxRun run;
    run.text = std::string(text);
    run.bold = bold;
    run.italic = italic;
    runs.push_back(std::move(run));
  }

  bool paragraph_empty() const {
    if (!paragraph_) return true;
    for (const auto& r : paragraph_->runs) {
      if (!trim_unicode_white_space(r.text).empty()) return false;
    }
    return true;
  }

  void end_paragraph() {
    if (!paragraph_) return;
    // A paragraph without visible text is dropped together with any heading or list setting made
    // on it.
    if (!paragraph_empty()) {
      // With a table open but no cell, the paragraph waits in the table's current cell: the next
      // start_cell() takes it in, or end_row() makes a cell of it.
      if (!tables_.empty()) tables_.back().cell.push_back(std::move(*paragraph_));
      else out_.blocks.emplace_back(std::move(*paragraph_));
    }
    paragraph_.reset();
  }

  bool in_table() const { return !tables_.empty(); }
  void open_table() {
    // Text before the table belongs to the enclosing cell or the body, so it has to be stored
    // before the new table becomes the innermost one.
    end_paragraph();
    tables_.emplace_back();
  }
  void end_cell() {
    end_paragraph();
    if (tables_.empty()) return;
    tables_.back().row.push_back(std::move(tables_.back().cell));
    tables_.back().cell.clear();
    tables_.back().cell_open = false;
  }
  void start_cell() {
    // A cell outside a table opens one, and a cell still open is ended first, so "<td>a<td>b"
    // gives two cells.
    if (tables_.empty()) open_table();
    if (tables_.back().cell_open) end_cell();
    end_paragraph();
    tables_.back().cell_open = true;
  }
  bool cell_open() const { return !tables_.empty() && tables_.back().cell_open; }
  void end_row() {
    if (tables_.empty()) return;
    if (tables_.back().cell_open || !tables_.back().cell.empty()) end_cell();
    end_paragraph();
    // A row without cells is not stored, which makes it harmless to call this twice in a row.
    if (!tables_.back().row.empty()) tables_.back().rows.push_back(std::move(tables_.back().row));
    tables_.back().row.clear();
  }
  void close_table() {
    if (tables_.empty()) return;
    end_row();
    OpenTable done = std::move(tables_.back());
    // The finished table leaves the stack before its content is placed, so that back() below is
    // the table around it. One without rows leaves nothing behind.
    tables_.pop_back();
    if (done.rows.empty()) return;
    if (tables_.empty()) {
      out_.blocks.emplace_back(docx_import::DocxTable{std::move(done.rows)});
      return;
    }
    for (auto& line : docx_import::nested_table_lines(done.rows)) tables_.back().cell.push_back(std::move(line));
  }

  docx_import::DocxNumbering& numbering() { return out_.numbering; }

 private:
  // A table under construction: finished rows, the row being filled and the cell being filled.
  struct OpenTable {
    std::vector<docx_import::DocxRow> rows;
    docx_import::DocxRow row;
    docx_import::DocxCell cell;
    // Tells an opened cell that is still empty from no cell at all, so an empty "<td></td>" keeps
    // its column.
    bool cell_open = false;
  };
  FlowDocument out_;
  std::vector<OpenTable> tables_;
  std::optional<docx_import::DocxParagraph> paragraph_;
};

// Levels are the depth less one, so they run from 0 to 8.
constexpr std::size_t kMaxListDepth = 9;
// Numbering ids of the numbered lists of an HTML page start here.
constexpr std::uint32_t kFirstListId = 1;

bool is_block_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 24> kBlocks = {
      "p",     "div",    "br",      "li",     "tr",     "h1",     "h2",         "h3",
      "h4",    "h5",     "h6",      "hr",     "pre",    "blockquote", "section", "article",
      "header", "footer", "ul",     "ol",     "dl",     "dt",     "dd",         "title"};
  return std::find(kBlocks.begin(), kBlocks.end(), tag) != kBlocks.end();
}

// Runs of white space as one space.
std::string collapse_white(std::string_view text) {
  std::string out;
  bool white = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = read_utf8_char(text, pos);
    // A no-break space is kept as it is and also ends the run of white space before it.
    if (is_unicode_white_space(c) && c != 0xA0 && !(c == 0xFFFD && pos - at == 1)) {
      if (!white) out += ' ';
      white = true;
    } else {
      out.append(text.substr(at, pos - at));
      white = false;
    }
  }
  return out;
}

std::string decode_html_text(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    i = append_reference(text, i, out);
  }
  return out;
}

}  // namespace

FlowDocument html_to_blocks(std::string_view html) {
  FlowBuilder b;
  // Counters instead of flags, so that nested tags work: in "<b><strong>x</strong>y</b>" the y is
  // still bold. They are held at 0 or above, so a stray closing tag does not cancel a later
  // opening one.
  int bold = 0;
  int italic = 0;
  int pre = 0;
  struct List {
    std::optional<std::uint32_t> id;
  };
  std::vector<List> lists;
  std::uint32_t next_list = kFirstListId;
  std::size_t i = 0;
  auto block_break = [&] { b.end_paragraph(); };
  while (i < html.size()) {
    if (html[i] != '<') {
      std::size_t lt = html.find('<', i);
      if (lt == std::string_view::npos) lt = html.size();
      // The "<" is looked for before references are decoded, so "&lt;b&gt;" becomes visible text
      // and not a tag.
      const std::string raw = decode_html_text(html.substr(i, lt - i));
      const std::string text = pre > 0 ? raw : collapse_white(raw);
      // White space with no text before it in the paragraph, such as the indentation between tags,
      // is dropped. Between words it stays, so "<b>a</b> <i>b</i>" keeps its space.
      if (!(b.paragraph_empty() && trim_unicode_white_space(text).empty())) b.text(text, bold > 0, italic > 0);
      i = lt;
      continue;
    }
    // Comments are handled before the search for ">", because a comment may contain one. An
    // unclosed comment takes the rest of the input.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t gt = html.find('>', i + 1);
    if (gt == std::string_view::npos) break;
    std::string_view body = html.substr(i + 1, gt - i - 1);
    i = gt + 1;
    if (body.empty() || body.front() == '!' || body.front() == '?') continue;
    const bool closing = body.front() == '/';
    if (closing) body.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < body.size() && !ends_tag_name(body[name_end])) ++name_end;
    const std::string tag = ascii_lowercase(body.substr(0, name_end));
    if (!closing && (tag == "script" || tag == "style")) {
      i = skip_raw_text(html, i, tag);
      continue;
    }
    if (tag == "b" || tag == "strong" || tag == "th") bold = std::max(0, bold + (closing ? -1 : 1));
    if (tag == "i" || tag == "em") italic = std::max(0, italic + (closing ? -1 : 1));
    if (tag == "pre") pre = std::max(0, pre + (closing ? -1 : 1));
    if (tag == "table") {
      if (closing) b.close_table();
      else b.open_table();
    } else if (tag == "tr") {
      // Runs for both the start and the end tag, so a row with no "</tr>" ends at the next "<tr>";
      // after a proper end tag the second call finds nothing to store.
      b.end_row();
    } else if (tag == "td" || tag == "th") {
      if (closing) b.end_cell();
      else b.start_cell();
    } else if (tag == "br") {
      // A line break stays inside the paragraph as a character of its text, so headings and list
      // items are not split by it.
      b.text("\n", bold > 0, italic > 0);
    } else if (tag == "ul" || tag == "ol") {
      block_break();
      if (closing) {
        if (!lists.empty()) lists.pop_back();
      } else if (lists.size() < kMaxListDepth) {
        List list;
        if (tag == "ol") {
          // A new id for each numbered list makes each count on its own. The level is the number
          // of lists around it: a numbered list within another list has level 1 and the text
          // "%2.", the placeholder for the second level's number.
          list.id = next_list++;
          const auto level = static_cast<std::uint8_t>(lists.size());
          docx_import::NumberingLevel def;
          def.format = ListNumberFormat::Decimal;
          def.text = "%" + std::to_string(level + 1) + ".";
          b.numbering().levels[{*list.id, level}] = def;
        }
        lists.push_back(list);
      }
    } else if (tag == "li") {
      // The previous paragraph ends first, so the list settings go onto a new one. An item outside
      // a list gets level 0, and only items of numbered lists get a numbering id.
      block_break();
      if (!closing) {
        auto& p = b.paragraph();
        p.list_level = static_cast<std::uint8_t>(lists.empty() ? 0 : lists.size() - 1);
        if (!lists.empty() && lists.back().id) p.num_id = lists.back().id;
      }
    } else if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      block_break();
      if (!closing) b.paragraph().heading = static_cast<std::uint8_t>(tag[1] - '0');
    } else if (is_block_tag(tag)) {
      block_break();
    }
  }
  return b.take();
}

Result<Document> html_to_pdf(std::string_view html, const TextPageOptions& options, const ImportFontSource& fonts) {
  // Serves only as a check: zero means that the page cannot hold one line, and the input is
  // refused before it is parsed.
  const std::size_t per_page = count_of((options.page_height - 2 * options.margin) / (options.font_size * options.line_spacing));
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for text"));
  FlowDocument flow = html_to_blocks(html);
  ImportText painter(fonts);
  return docx_import::layout_document(flow.blocks, flow.numbering, flow_options(options), painter);
}

// ---- RTF ----

namespace {

constexpr int kDefaultCodePage = 1252;
// Fonts of an RTF font table whose character sets are kept.
constexpr std::size_t kMaxRtfFonts = 4096;
// Parameters are capped at this after each digit, and ten times the cap plus 9 still fits in 64
// bits, so a long row of digits cannot overflow.
constexpr std::int64_t kMaxParameter = 1'000'000'000;

// Bytes 0x80..0x9F of Windows-1252; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The characters of a single-byte code page's bytes 0x80..0xFF.
std::array<char32_t, 128> code_page_table(int code_page) {
  std::array<char32_t, 128> table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    // From 0xA0 up a Windows-1252 byte equals its Unicode code point, as 0xE9 is U+00E9; only the
    // 32 bytes below need the table, which turns 0x80 into U+20AC.
    char32_t c = b < 0xA0 ? char32_t{kCp1252High[b - 0x80]} : static_cast<char32_t>(b);
    table[b - 0x80] = c == 0 ? char32_t{0xFFFD} : c;
  }
  if (code_page == kDefaultCodePage) return table;
  // A page the system does not know reads as Windows-1252.
  if (auto known = platform::code_page_high_half(code_page)) return *known;
  return table;
}

bool is_destination(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kDestinations = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "listtable", "listoverridetable", "revtbl", "rsidtbl"};
  return std::find(kDestinations.begin(), kDestinations.end(), word) != kDestinations.end();
}

// Bullets of the Symbol and Wingdings fonts, which RTF writers give as
// private-use characters (U+F000 plus the font's code).
char32_t symbol_bullet(char32_t c) {
  switch (c) {
    case 0xF0B7: return 0x2022;
    case 0xF0A7: return 0x25AA;
    case 0xF06C: return 0x25CF;
    case 0xF06E: return 0x25A0;
    case 0xF071: return 0x2751;
    case 0xF076: return 0x2756;
    case 0xF0D8: return 0x27A2;
    case 0xF0FC: return 0x2713;
    default: return c;
  }
}

// The settings that end with an RTF group. walk_rtf saves a copy at "{" and brings it back at "}",
// so skipping or bold set inside a group stops at its closing brace.
struct RtfGroup {
  bool skip = false;
  std::int64_t unicode_fallback = 1;
  bool bold = false;
  bool italic = false;
  // The font table's group and those inside it.
  bool font_table = false;
  // The \f selected; -1 for the document's default font.
  std::int64_t font = -1;
};

// The code page of a font's \fcharset; 0 for the document's own (\ansicpg),
// also for the character sets of several bytes a character.
int charset_code_page(std::int64_t charset) {
  switch (charset) {
    case 77: return 10000;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Walks the body of an RTF text: characters (decoded to Unicode) go to
// `sink.character(c, group)`, control words the walk does not handle itself
// to `sink.control(word, parameter, group)`, which may change the group.
template <class Sink>
void walk_rtf(std::string_view rtf, Sink& sink) {
  // Set by \rtf; characters before that control word are not passed on.
  bool emitting = false;
  long depth = 0;
  RtfGroup group;
  std::vector<RtfGroup> saved;
  int code_page = kDefaultCodePage;
  // Byte tables by code page, made as first needed; each font's code page.
  std::map<int, std::array<char32_t, 128>> tables;
  std::map<std::int64_t, int> font_code_pages;
  std::int64_t default_font = -1;
  std::int64_t defining_font = -1;
  const auto table_for = [&](const RtfGroup& g) -> const std::array<char32_t, 128>& {
    int cp = code_page;
    const std::int64_t font = g.font >= 0 ? g.font : default_font;
    // The selected font's code page wins over the document's. Font numbers in the map are never
    // negative, so -1 finds nothing, and that case, like a stored 0, leaves the document's page in
    // use.
    if (auto it = font_code_pages.find(font); it != font_code_pages.end() && it->second != 0) cp = it->second;
    auto it = tables.find(cp);
    if (it == tables.end()) it = tables.emplace(cp, code_page_table(cp)).first;
    return it->second;
  };
  std::int64_t fallback_left = 0;
  std::optional<char32_t> high_surrogate;

  auto emit = [&](char32_t c) {
    if (!emitting || group.skip) return;
    if (high_surrogate && !(c >= 0xDC00 && c <= 0xDFFF)) {
      sink.character(0xFFFD, group);
      high_surrogate.reset();
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      high_surrogate = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      // For 0xD83D and 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = high_surrogate ? 0x10000 + ((*high_surrogate - 0xD800) << 10) + (c - 0xDC00) : char32_t{0xFFFD};
      high_surrogate.reset();
    }
    sink.character(c, group);
  };
  auto emit_byte = [&](unsigned char b) { emit(b < 0x80 ? char32_t{b} : table_for(group)[b - 0x80]); };

  std::size_t i = 0;
  while (i < rtf.size()) {
    char c = rtf[i];
    if (c == '{' || c == '}') {
      // A brace ends the fallback text even if fewer characters came than announced, so text in
      // the next group is not swallowed.
      fallback_left = 0;
      if (c == '{') {
        ++depth;
        saved.push_back(group);
      } else {
        --depth;
        if (!saved.empty()) {
          group = saved.back();
          saved.pop_back();
        }
        // The brace that closes the outermost group ends the document, and what follows it is not
        // read.
        if (depth <= 0) break;
      }
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Line ends in the source carry no meaning; \par and \line do.
      ++i;
      continue;
    }
    if (c != '\\') {
      if (fallback_left > 0) --fallback_left;
      else emit_byte(static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    // A control word or symbol.
    ++i;
    if (i >= rtf.size()) break;
    char d = rtf[i];
    if (d == '\'') {
      int hi = i + 1 < rtf.size() ? hex_digit_value(rtf[i + 1]) : -1;
      int lo = i + 2 < rtf.size() ? hex_digit_value(rtf[i + 2]) : -1;
      // Without two hex digits only the backslash and the quote are passed over, and the
      // characters after them are read as text.
      if (hi < 0 || lo < 0) {
        ++i;
        continue;
      }
      i += 3;
      if (fallback_left > 0) --fallback_left;
      else emit_byte(static_cast<unsigned char>(hi * 16 + lo));
      continue;
    }
    if (!is_ascii_letter(d)) {
      ++i;
      if (fallback_left > 0) {
        --fallback_left;
        continue;
      }
      switch (d) {
        // Marks a destination that a reader may ignore if it does not know it; here its whole
        // group is skipped.
        case '*': group.skip = true; break;
        case '\\': case '{': case '}': emit(static_cast<char32_t>(d)); break;
        case '~': emit(0xA0); break;
        case '_': emit('-'); break;
        // A backslash before a line end means the same as \par, so the sink receives it under that
        // name.
        case '\n': case '\r':
          if (emitting && !group.skip) sink.control("par", std::nullopt, group);
          break;
        default: break;
      }
      continue;
    }
    std::size_t start = i;
    while (i < rtf.size() && is_ascii_letter(rtf[i])) ++i;
    std::string_view word = rtf.substr(start, i - start);
    std::optional<std::int64_t> param;
    if (i < rtf.size() && (rtf[i] == '-' || is_ascii_digit(rtf[i]))) {
      bool negative = rtf[i] == '-';
      if (negative) ++i;
      std::int64_t value = 0;
      while (i < rtf.size() && is_ascii_digit(rtf[i])) {
        value = std::min<std::int64_t>(value * 10 + (rtf[i] - '0'), kMaxParameter);
        ++i;
      }
      param = negative ? -value : value;
    }
    // One space after a control word only separates it from the text and is consumed; further
    // spaces are text.
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    if (word == "u" && param) {
      // RTF writes parameters as signed 16-bit numbers, so larger code units arrive negative:
      // -3913 + 65536 = 61623, which is 0xF0B7 and becomes the bullet U+2022.
      std::int64_t v = *param < 0 ? *param + 65536 : *param;
      emit(v >= 0 && v <= 0x10FFFF ? symbol_bullet(static_cast<char32_t>(v)) : char32_t{0xFFFD});
      fallback_left = group.unicode_fallback;
      continue;
    }
    // A control word within the fallback text counts as one character of it and has no effect.
    if (fallback_left > 0) {
      --fallback_left;
      continue;
    }
    if (word == "rtf") emitting = true;
    else if (word == "uc" && param) group.unicode_fallback = std::max<std::int64_t>(0, *param);
    else if (word == "ansicpg" && param && *param > 0 && *param < 65536) {
      code_page = static_cast<int>(*param);
    } else if (word == "deff" && param) {
      default_font = *param;
    } else if (word == "fonttbl") {
      // Has to come before the is_destination() test, which also lists this word but would not set
      // font_table. Groups inside the table inherit both flags.
      group.skip = true;
      group.font_table = true;
    } else if (group.font_table) {
      // Inside the font table \f names the font being defined, and a following \fcharset belongs
      // to it; elsewhere \f selects the font of the text.
      if (word == "f" && param) defining_font = *param;
      if (word == "fcharset" && param && defining_font >= 0 && font_code_pages.size() < kMaxRtfFonts) {
        font_code_pages[defining_font] = charset_code_page(*param);
      }
    } else if (word == "f" && param) {
      group.font = *param;
    } else if (is_destination(word)) group.skip = true;
    else if (word == "b") group.bold = !param || *param != 0;
    else if (word == "i") group.italic = !param || *param != 0;
    else if (word == "plain") group.bold = group.italic = false;
    else if (emitting && !group.skip) sink.control(word, param, group);
  }
  if (high_surrogate && emitting) sink.character(0xFFFD, group);
}

// Keeps the characters in order without their formatting; of the control words only the three
// below leave a trace.
struct RtfTextSink {
  std::string out;
  void character(char32_t c, const RtfGroup&) { append_utf8(out, c); }
  void control(std::string_view word, std::optional<std::int64_t>, const RtfGroup&) {
    if (word == "par" || word == "line") out += '\n';
    else if (word == "tab") out += '\t';
  }
};

// Paragraphs and tables: \intbl marks a paragraph as table text, \cell
// ends a cell, \row a row; a paragraph outside the table after its rows
// ends it.
struct RtfBlockSink {
  FlowBuilder b;
  // Characters collect here while their style stays the same; flush() hands them to the builder as
  // one piece.
  std::string pending;
  bool pending_bold = false;
  bool pending_italic = false;
  // Set by \intbl and cleared by \pard, so it holds across several cells: in "\intbl a\cell
  // b\cell" the b has no \intbl of its own.
  bool in_table_paragraph = false;

  void flush() {
    if (pending.empty()) return;
    // A table ends only once text outside it arrives, not at \pard, so a \pard between two rows
    // does not split it. Both tests must precede b.text(), since they decide where the text goes.
    if (!in_table_paragraph && b.in_table() && !b.cell_open()) b.close_table();
    if (in_table_paragraph && !b.cell_open()) b.start_cell();
    b.text(pending, pending_bold, pending_italic);
    pending.clear();
  }
  void character(char32_t c, const RtfGroup& g) {
    // The waiting text is handed over before the new style is stored, because it belongs to the
    // old one.
    if (!pending.empty() && (g.bold != pending_bold || g.italic != pending_italic)) flush();
    pending_bold = g.bold;
    pending_italic = g.italic;
    append_utf8(pending, c);
  }
  void control(std::string_view word, std::optional<std::int64_t>, const RtfGroup& g) {
    if (word == "par" || word == "sect" || word == "page") {
      flush();
      b.end_paragraph();
    } else if (word == "line") {
      character('\n', g);
    } else if (word == "tab") {
      character(' ', g);
    } else if (word == "intbl") {
      // Text read so far belongs to the paragraph before the change, so it is flushed while the
      // flag still has its old value; \pard does the same.
      flush();
      in_table_paragraph = true;
      if (!b.cell_open()) b.start_cell();
    } else if (word == "pard") {
      flush();
      in_table_paragraph = false;
    } else if (word == "cell") {
      flush();
      // A \cell with no text before it still makes an empty cell, so the later cells of the row
      // stay in their columns.
      if (!b.cell_open()) b.start_cell();
      b.end_cell();
    } else if (word == "row") {
      flush();
      b.end_row();
    } else if (word == "nestcell") {
      // Cells of a nested table become text of the outer cell, set apart by a bar, with a line
      // break after each nested row.
      character(' ', g);
      character('|', g);
      character(' ', g);
    } else if (word == "nestrow") {
      character('\n', g);
    }
  }
};

}  // namespace

std::string rtf_to_text(std::string_view rtf) {
  RtfTextSink sink;
  walk_rtf(rtf, sink);
  return std::move(sink.out);
}

FlowDocument rtf_to_blocks(std::string_view rtf) {
  RtfBlockSink sink;
  walk_rtf(rtf, sink);
  // Text after the last \par is still waiting in the sink and would be lost if take() came first.
  sink.flush();
  return sink.b.take();
}

Result<Document> rtf_to_pdf(std::string_view rtf, const TextPageOptions& options, const ImportFontSource& fonts) {
  // The same check as for HTML: the count is not used for layout, only to refuse a page too low
  // for one line.
  const std::size_t per_page = count_of((options.page_height - 2 * options.margin) / (options.font_size * options.line_spacing));
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for text"));
  FlowDocument flow = rtf_to_blocks(rtf);
  ImportText painter(fonts);
  return docx_import::layout_document(flow.blocks, flow.numbering, flow_options(options), painter);
}

}  // namespace parvela::engine::convert
