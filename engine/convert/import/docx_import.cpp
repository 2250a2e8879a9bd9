/*
 * Reads the parts of a word-processing ZIP package and turns the main part into a list of
 * paragraphs and tables that layout_document flows onto PDF pages. next_token cuts the XML into
 * tags and text, and the readers for numbering, styles, relationships and the body each loop over
 * it, keeping a few flags for the elements that are open. Styles are read before the body, because
 * a paragraph takes its style's list membership as it is put out. Picture bytes are filled in
 * last, through the relationship ids the body reader left in the runs. Tokens are views into the
 * XML, while the finished structures own their strings, so the decoded text can go once a reader
 * returns.
 */
#include "engine/convert/import/docx_import.h"

#include <algorithm>
#include <limits>

#include "engine/convert/package/ooxml.h"
#include "engine/convert/import/import_strings.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

// g++ 12 at -O2 reports moved-from and reset std::optional members of the
// reader as maybe uninitialized; every read is behind has_value().
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace parvela::engine::convert::docx_import {
namespace {

std::string decode(const Bytes& bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Skips to just past `terminator`, searched from `from`; the end of the
// text when it never comes.
std::size_t past(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t at = text.find(terminator, from);
  return at == std::string_view::npos ? text.size() : at + terminator.size();
}

// Strips the front only: the helper trims both ends, and the distance from the old start to the
// trimmed start says how much to drop. Text that is all white space returns early, so the pointer
// subtraction is not done on an empty view.
std::string_view trim_leading_white(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Splits what stands between '<' and '>'. For example w:jc w:val="center"/ gives the name w:jc,
// the attributes w:val="center" and self_closing set. An empty body gives a Start token without a
// name, which matches no element the readers look for.
XmlToken tag_token(std::string_view body) {
  XmlToken token;
  token.kind = XmlToken::Kind::Start;
  if (body.empty()) return token;
  if (body.front() == '/') {
    token.kind = XmlToken::Kind::End;
    token.name = trim_unicode_white_space(body.substr(1));
    return token;
  }
  // The slash has to go before the split, or "w:br/" would yield a name ending in a slash and
  // match nothing.
  if (body.back() == '/') {
    token.self_closing = true;
    body.remove_suffix(1);
  }
  body = trim_unicode_white_space(body);
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t at = pos;
    const char32_t c = read_utf8_char(body, pos);
    if (is_unicode_white_space(c) && !(c == 0xFFFD && pos - at == 1)) {
      token.name = body.substr(0, at);
      token.attributes = trim_leading_white(body.substr(at));
      return token;
    }
  }
  token.name = body;
  return token;
}

// Callers cast the result to a narrower type, so `max` must be the limit of the type they store:
// 255 for a list level, the 32-bit maximum for an id. A missing attribute and an unreadable one
// both give nothing.
std::optional<std::uint64_t> unsigned_attr(std::string_view attrs, std::string_view name, std::uint64_t max) {
  auto v = attribute_value(attrs, name);
  return v ? parse_plain_unsigned(*v, max) : std::nullopt;
}

// A toggle such as bold is on by its mere presence: without w:val the comparisons with an empty
// optional are all false and the result is true. Only the four listed words switch it off, which
// lets a run undo a toggle.
bool on_off(std::string_view attrs) {
  auto v = attribute_value(attrs, "w:val");
  return !(v == "0" || v == "off" || v == "none" || v == "false");
}

// Six hex digits as fractions of one: "FF8000" gives 1.0, 128/255 or about 0.502, and 0. Anything
// else, such as the word "auto", gives no colour.
std::optional<Rgb> parse_color(std::string_view v) {
  if (v.size() != 6) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit_value(v[2 * i]);
    const int lo = hex_digit_value(v[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = (hi * 16 + lo) / 255.0;
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

// Matches the style id, not its display name. "Title" in any letter case gives 0; "Heading1" or
// "Heading 1" gives 1. "Heading7" and "Heading10" parse as numbers but fall outside 1 to 6, so
// they are no heading here. The word Heading itself is matched with its case.
std::optional<std::uint8_t> heading_of(std::string_view style) {
  if (style.size() == 5) {
    bool title = true;
    for (std::size_t i = 0; i < 5; ++i) {
      if (ascii_lower(style[i]) != "title"[i]) title = false;
    }
    if (title) return 0;
  }
  if (style.size() >= 7 && style.starts_with("Heading")) {
    auto n = parse_plain_unsigned(trim_unicode_white_space(style.substr(7)), 255);
    if (n && *n >= 1 && *n <= 6) return static_cast<std::uint8_t>(*n);
  }
  return std::nullopt;
}

// Takes "x41" or "65" and gives the letter A for both. Surrogates and values above 0x10FFFF are
// refused because they are not characters that UTF-8 can carry.
std::optional<char32_t> numeric_reference(std::string_view body) {
  // body follows "&#"
  bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
  if (hex) body.remove_prefix(1);
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : body) {
    const int d = digit_value_in_base(c, hex ? 16 : 10);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the value going into the next multiplication fits 32 bits and
    // the 64-bit product cannot wrap, however long the digit string is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The text of a paragraph, runs joined.
std::string paragraph_text(const DocxParagraph& p) {
  std::string out;
  for (const DocxRun& r : p.runs) out += r.text;
  return out;
}

// A table whose end tag has not come yet. `cell` collects paragraphs until the tc ends and moves
// it into `row`; `row` moves into `rows` when the tr ends.
struct OpenTable {
  std::vector<DocxRow> rows;
  DocxRow row;
  DocxCell cell;
};

// A paragraph waiting for a paragraph opened inside it to end.
struct WaitingParagraph {
  DocxParagraph paragraph;
  std::optional<DocxRun> run;
  bool in_text = false;
};

// EMU (English metric units) per point.
constexpr double kEmuPerPoint = 12700;
// basedOn links followed from one style.
constexpr int kMaxStyleDepth = 16;

// Builds the blocks from start and end tags with a state machine rather than a tree. The open
// paragraph and run are optionals whose presence means "inside one", and tables and interrupted
// paragraphs sit on stacks because they nest. An element that arrives where its container is not
// open is ignored.
class DocumentReader {
 public:
  explicit DocumentReader(const DocxStyles& styles) : styles_(styles) {}

  // Good for one call, since the result is moved out of body_. A block gets there when its end tag
  // is seen, so a paragraph or table still open when the text runs out is not in the result.
  std::vector<DocxBlock> read(std::string_view xml) {
    XmlTokenizer tokenizer{xml, 0};
    while (auto token = next_token(tokenizer)) {
      // Markup compatibility: of an mc:AlternateContent, the Choice is
      // read and the Fallback (the same content for older readers) is not,
      // or a text box would be printed twice.
      if (local_name(token->name) == "Fallback" && !token->self_closing) {
        if (token->kind == XmlToken::Kind::Start) ++fallback_depth_;
        else if (token->kind == XmlToken::Kind::End && fallback_depth_ > 0) --fallback_depth_;
        continue;
      }
      if (fallback_depth_ > 0) continue;
      switch (token->kind) {
        case XmlToken::Kind::Start: start(*token); break;
        case XmlToken::Kind::End: end(local_name(token->name)); break;
        case XmlToken::Kind::Text:
          // Character data counts only inside a t element. That keeps out the line breaks and
          // indentation between tags, and also field codes and deleted text, whose elements are
          // named instrText and delText.
          if (in_text_ && run_) run_->text += decode_entities(token->text);
          break;
      }
    }
    return std::move(body_);
  }

 private:
  // Every finished paragraph passes through here. A num_id written on the paragraph itself, 0
  // included, keeps the style's numbering away, and a level written on the paragraph is kept even
  // when the list comes from the style.
  void push_block(DocxParagraph paragraph) {
    if (!paragraph.num_id && !paragraph.style.empty()) {
      if (const auto it = styles_.find(paragraph.style); it != styles_.end()) {
        paragraph.num_id = it->second.num_id;
        if (!paragraph.list_level) paragraph.list_level = it->second.level;
      }
    }
    // While a table is open, its paragraphs belong to the cell of the innermost one; otherwise
    // they go straight to the body.
    if (!tables_.empty()) tables_.back().cell.push_back(std::move(paragraph));
    else body_.emplace_back(std::move(paragraph));
  }

  void open_paragraph() {
    if (paragraph_) {
      // A text box inside a run opens its own paragraphs before the outer
      // one ends; the outer one waits with its open run and resumes after.
      if (waiting_.size() >= kMaxOpenParagraphs) {
        push_block(std::move(*paragraph_));
      } else {
        waiting_.push_back(WaitingParagraph{std::move(*paragraph_), std::move(run_), in_text_});
      }
    }
    paragraph_ = DocxParagraph{};
    run_.reset();
    in_text_ = false;
  }

  // Puts out the open paragraph and brings back the one it interrupted, with its half-read run.
  // Since the inner paragraph is pushed first, the text of a text box comes out ahead of the
  // paragraph that holds it.
  void close_paragraph() {
    if (!paragraph_) return;
    push_block(std::move(*paragraph_));
    paragraph_.reset();
    if (!waiting_.empty()) {
      WaitingParagraph& outer = waiting_.back();
      paragraph_ = std::move(outer.paragraph);
      run_ = std::move(outer.run);
      in_text_ = outer.in_text;
      waiting_.pop_back();
    }
  }

  void start(const XmlToken& t) {
    const std::string_view name = local_name(t.name);
    const std::string_view a = t.attributes;
    // No End token follows a self-closing tag, so state that end() has to clear must not be set
    // for one. A bare <w:pPr/> would otherwise leave in_ppr_ on, and no run would open until some
    // later pPr closed.
    const bool sc = t.self_closing;
    if (name == "p") {
      // An empty paragraph still becomes a block, which keeps blank lines in the document.
      if (sc) push_block(DocxParagraph{});
      else open_paragraph();
    } else if (name == "r") {
      if (!sc && !in_ppr_ && paragraph_) run_ = DocxRun{};
    } else if (name == "t") {
      if (!sc && run_) in_text_ = true;
    } else if (name == "b" || name == "i") {
      // The rPr inside a pPr formats the paragraph mark, not any text. It has no effect here
      // because opening a paragraph clears run_ and no run opens inside pPr.
      if (run_) (name == "b" ? run_->bold : run_->italic) = on_off(a);
    } else if (name == "sz") {
      auto v = attribute_value(a, "w:val");
      auto size = v ? parse_finite_double(*v) : std::nullopt;
      // Sizes are written in half points: 24 gives 12 points. Zero, negative and unreadable sizes
      // leave the run without a size of its own.
      if (run_ && size && *size > 0) run_->size = *size * 0.5;
    } else if (name == "color") {
      auto v = attribute_value(a, "w:val");
      // An unreadable colour clears the run's colour rather than keeping an earlier one.
      if (run_ && v) run_->color = parse_color(*v);
    } else if (name == "br" || name == "cr") {
      if (run_) run_->text += '\n';
    } else if (name == "tab") {
      // Tab stops listed in the paragraph properties are also elements named tab; with no run open
      // there they add no spaces.
      if (run_) run_->text += "    ";
    } else if (name == "drawing") {
      if (!sc && run_) drawing_ = std::make_shared<DocxImage>();
    } else if (name == "extent") {
      // The first usable extent in a drawing sets the size and later ones are ignored. Both sides
      // must be positive, so a width of 0 means that no size was found yet. An extent of 914400
      // gives 72 points.
      if (drawing_ && drawing_->width == 0) {
        auto cx = attribute_value(a, "cx");
        auto cy = attribute_value(a, "cy");
        auto w = cx ? parse_finite_double(*cx) : std::nullopt;
        auto h = cy ? parse_finite_double(*cy) : std::nullopt;
        if (w && h && *w > 0 && *h > 0) {
          drawing_->width = *w / kEmuPerPoint;
          drawing_->height = *h / kEmuPerPoint;
        }
      }
    } else if (name == "blip") {
      if (drawing_ && drawing_->rel_id.empty()) {
        // The id is kept as written, undecoded, as read_relationships keeps its keys, so the two
        // compare equal.
        if (auto id = attribute_value(a, "r:embed")) drawing_->rel_id = std::string(*id);
      }
    } else if (name == "pPr") {
      if (!sc) in_ppr_ = true;
    } else if (name == "numPr") {
      if (!sc && in_ppr_) in_numpr_ = true;
    } else if (name == "tbl") {
      if (!sc) tables_.emplace_back();
    } else if (name == "tr") {
      if (!sc && !tables_.empty()) tables_.back().row.clear();
    } else if (name == "tc") {
      if (!sc && !tables_.empty()) tables_.back().cell.clear();
    } else {
      paragraph_property(name, a);
    }
  }

  // Handles elements that mean something only inside pPr or numPr, going by the two flags rather
  // than the parent's name. The same element names elsewhere fall through without effect.
  void paragraph_property(std::string_view name, std::string_view a) {
    if (!paragraph_) return;
    if (in_ppr_) {
      if (name == "jc") {
        auto v = attribute_value(a, "w:val");
        if (!v) return;
        // Values other than center, right and end, such as justified text, are set to the left.
        paragraph_->align = *v == "center"                 ? ParagraphAlign::Center
                            : (*v == "right" || *v == "end") ? ParagraphAlign::Right
                                                             : ParagraphAlign::Left;
      } else if (name == "ind") {
        auto v = attribute_value(a, "w:left");
        // Indents are written in twentieths of a point: 720 gives 36 points.
        if (auto left = v ? parse_finite_double(*v) : std::nullopt) paragraph_->left_indent = *left / 20;
      } else if (name == "pStyle") {
        auto v = attribute_value(a, "w:val");
        if (v) paragraph_->style = std::string(*v);
        if (auto h = v ? heading_of(*v) : std::nullopt) paragraph_->heading = h;
      }
    }
    if (in_numpr_) {
      if (name == "ilvl") {
        if (auto v = unsigned_attr(a, "w:val", 255)) paragraph_->list_level = static_cast<std::uint8_t>(*v);
      } else if (name == "numId") {
        if (auto v = unsigned_attr(a, "w:val", std::numeric_limits<std::uint32_t>::max()))
          paragraph_->num_id = static_cast<std::uint32_t>(*v);
      }
    }
  }

  void end(std::string_view name) {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "r") {
      // A run without text adds nothing. A picture drawn in the run is not lost by this, as the
      // end of its drawing has already added it as a run of its own.
      if (run_ && paragraph_ && !run_->text.empty()) paragraph_->runs.push_back(std::move(*run_));
      run_.reset();
    } else if (name == "p") {
      close_paragraph();
    } else if (name == "pPr") {
      in_ppr_ = false;
    } else if (name == "numPr") {
      in_numpr_ = false;
    } else if (name == "tc") {
      if (tables_.empty()) return;
      OpenTable& t = tables_.back();
      t.row.push_back(std::move(t.cell));
      // After the move the vector's content is unspecified, so it is cleared to make sure the next
      // cell starts empty.
      t.cell.clear();
    } else if (name == "tr") {
      if (tables_.empty()) return;
      OpenTable& t = tables_.back();
      if (!t.row.empty()) t.rows.push_back(std::move(t.row));
      t.row.clear();
    } else if (name == "tbl") {
      close_table();
    } else if (name == "drawing") {
      // Shapes and text boxes are drawings too. Without a relationship id there is no picture part
      // to show, so no run is made.
      if (drawing_ && !drawing_->rel_id.empty() && paragraph_) {
        DocxRun picture;
        picture.image = std::move(drawing_);
        paragraph_->runs.push_back(std::move(picture));
      }
      drawing_.reset();
    }
  }

  // The finished table is taken off the stack first, so that back() then means the table around
  // it. A nested table is flattened to text lines in that table's open cell; an outermost one
  // becomes a block, unless it has no rows.
  void close_table() {
    if (tables_.empty()) return;
    OpenTable done = std::move(tables_.back());
    tables_.pop_back();
    if (tables_.empty()) {
      if (!done.rows.empty()) body_.emplace_back(DocxTable{std::move(done.rows)});
      return;
    }
    for (DocxParagraph& line : nested_table_lines(done.rows)) tables_.back().cell.push_back(std::move(line));
  }

  // Held by reference: the map must outlive the reader.
  const DocxStyles& styles_;
  std::shared_ptr<DocxImage> drawing_;
  std::vector<DocxBlock> body_;
  // Open tables, the innermost last.
  std::vector<OpenTable> tables_;
  std::optional<DocxParagraph> paragraph_;
  std::optional<DocxRun> run_;
  std::vector<WaitingParagraph> waiting_;
  bool in_text_ = false;
  bool in_ppr_ = false;
  bool in_numpr_ = false;
  // mc:Fallback elements open around the token being read.
  std::size_t fallback_depth_ = 0;
};

}  // namespace

// Joins the paragraphs of a cell with a space and the cells with a bar: a cell holding "a" and "b"
// next to one holding "c" gives "a b | c". Only run text is taken, so character formatting and
// pictures of the nested table do not carry over.
std::vector<DocxParagraph> nested_table_lines(const std::vector<DocxRow>& rows) {
  std::vector<DocxParagraph> out;
  for (const DocxRow& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += " | ";
      for (std::size_t p = 0; p < row[c].size(); ++p) {
        if (p > 0) line += ' ';
        line += paragraph_text(row[c][p]);
      }
    }
    DocxParagraph flat;
    flat.runs.push_back(DocxRun{std::move(line), false, false, std::nullopt, std::nullopt, {}});
    out.push_back(std::move(flat));
  }
  return out;
}

// Moves tk.pos past what it returns or skips, so each call makes progress and a loop over it ends.
// The views in the token point into tk.text, which must stay alive while they are used. A tag cut
// off before its '>' ends the reading.
std::optional<XmlToken> next_token(XmlTokenizer& tk) {
  const std::string_view s = tk.text;
  while (tk.pos < s.size()) {
    const std::size_t at = tk.pos;
    if (s[at] != '<') {
      std::size_t lt = s.find('<', at);
      if (lt == std::string_view::npos) lt = s.size();
      tk.pos = lt;
      XmlToken token;
      token.kind = XmlToken::Kind::Text;
      token.text = s.substr(at, lt - at);
      return token;
    }
    if (at + 1 >= s.size()) {
      tk.pos = s.size();
      return std::nullopt;
    }
    // Comments must be tested before the general "<!" case. That one stops at the first '>', so
    // <!-- a>b --> would leave "b -->" behind as text.
    if (s.substr(at, 4) == "<!--") {
      tk.pos = past(s, at, "-->");
      continue;
    }
    if (s[at + 1] == '?') {
      tk.pos = past(s, at, "?>");
      continue;
    }
    if (s[at + 1] == '!') {
      tk.pos = past(s, at, ">");
      continue;
    }
    const std::size_t gt = s.find('>', at + 1);
    if (gt == std::string_view::npos) {
      tk.pos = s.size();
      return std::nullopt;
    }
    tk.pos = gt + 1;
    return tag_token(s.substr(at + 1, gt - at - 1));
  }
  return std::nullopt;
}

// Finds the name as a whole attribute, not as part of a longer one. Looking for Id in TargetId="a"
// Id="b", the first hit follows a letter and is passed over, so the result is b. White space
// around the equals sign and either kind of quote are accepted.
std::optional<std::string_view> attribute_value(std::string_view attrs, std::string_view name) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = attrs.find(name, from);
    // An empty name would be found again at the same place without `from` moving on, so it is
    // turned away here.
    if (at == std::string_view::npos || name.empty()) return std::nullopt;
    from = at + name.size();
    if (at > 0 && !is_pdf_whitespace_except_nul(attrs[at - 1])) continue;
    std::size_t i = from;
    while (i < attrs.size() && is_pdf_whitespace_except_nul(attrs[i])) ++i;
    if (i >= attrs.size() || attrs[i] != '=') continue;
    ++i;
    while (i < attrs.size() && is_pdf_whitespace_except_nul(attrs[i])) ++i;
    if (i >= attrs.size()) return std::nullopt;
    const char quote = attrs[i];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t close = attrs.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return attrs.substr(i + 1, close - i - 1);
  }
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Decodes in a single pass: "&amp;lt;" becomes "&lt;" and not "<", because reading resumes after
// the first semicolon. An ampersand that starts no known reference is copied as it stands, and the
// text after it is read normally.
std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    if (semi != std::string_view::npos) {
      const std::string_view ref = text.substr(i + 1, semi - i - 1);
      std::optional<std::string> decoded;
      if (ref == "lt") decoded = "<";
      else if (ref == "gt") decoded = ">";
      else if (ref == "amp") decoded = "&";
      else if (ref == "quot") decoded = "\"";
      else if (ref == "apos") decoded = "'";
      else if (ref.starts_with("#")) {
        if (auto c = numeric_reference(ref.substr(1))) {
          decoded.emplace();
          append_utf8(*decoded, *c);
        }
      }
      if (decoded) {
        out += *decoded;
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

// Fills two maps that are used together: a paragraph's num_id leads to an abstract id, and that id
// with the level leads to the label's format. The optionals record which abstractNum, num and lvl
// are open.
DocxNumbering read_numbering(std::string_view xml) {
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  DocxNumbering numbering;
  std::optional<std::uint32_t> abstract_id;
  std::optional<std::uint32_t> num_id;
  std::optional<std::uint8_t> level_number;
  NumberingLevel level;
  XmlTokenizer tokenizer{xml, 0};
  while (auto t = next_token(tokenizer)) {
    const std::string_view name = local_name(t->name);
    if (t->kind == XmlToken::Kind::Start) {
      const std::string_view a = t->attributes;
      if (name == "abstractNum") {
        auto v = unsigned_attr(a, "w:abstractNumId", kU32);
        abstract_id = v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
      } else if (name == "num") {
        auto v = unsigned_attr(a, "w:numId", kU32);
        num_id = v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
      } else if (name == "abstractNumId") {
        auto v = unsigned_attr(a, "w:val", kU32);
        if (num_id && v) numbering.num_to_abstract[*num_id] = static_cast<std::uint32_t>(*v);
      } else if (name == "lvl") {
        auto v = unsigned_attr(a, "w:ilvl", 255);
        level_number = v ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v)) : std::nullopt;
        // Each level starts again from the defaults, so one that leaves out a child element does
        // not inherit the value of the level before it.
        level = NumberingLevel{};
      } else if (name == "start" && level_number) {
        // A start of 0 is raised to 1, so the stored start is at least 1.
        if (auto v = unsigned_attr(a, "w:val", kU32)) level.start = *v == 0 ? 1 : static_cast<std::uint32_t>(*v);
      } else if (name == "numFmt" && level_number) {
        auto v = attribute_value(a, "w:val");
        if (!v) continue;
        level.format = *v == "decimal"       ? ListNumberFormat::Decimal
                       : *v == "lowerLetter" ? ListNumberFormat::LowerLetter
                       : *v == "upperLetter" ? ListNumberFormat::UpperLetter
                       : *v == "lowerRoman"  ? ListNumberFormat::LowerRoman
                       : *v == "upperRoman"  ? ListNumberFormat::UpperRoman
                                             : ListNumberFormat::Bullet;
      } else if (name == "lvlText" && level_number) {
        if (auto v = attribute_value(a, "w:val")) level.text = std::string(*v);
      }
    } else if (t->kind == XmlToken::Kind::End) {
      if (name == "abstractNum") {
        abstract_id.reset();
      } else if (name == "num") {
        num_id.reset();
      } else if (name == "lvl") {
        // Levels are stored for abstract lists only. A lvl that overrides one inside a num element
        // finds abstract_id already reset and is not kept.
        if (level_number && abstract_id) numbering.levels[{*abstract_id, *level_number}] = level;
        level_number.reset();
      }
    }
  }
  return numbering;
}

std::vector<DocxBlock> read_document(std::string_view xml, const DocxStyles& styles) {
  return DocumentReader{styles}.read(xml);
}

// Works in two passes, because a style may be based on one that comes later in the part: first
// each style's own values are collected, then the basedOn links are followed.
DocxStyles read_styles(std::string_view xml) {
  struct Raw {
    std::optional<std::uint32_t> num_id;
    std::optional<std::uint8_t> level;
    std::string based_on;
  };
  std::map<std::string, Raw, std::less<>> raw;
  std::optional<std::string> style;
  bool in_numpr = false;
  XmlTokenizer tokenizer{xml, 0};
  while (auto t = next_token(tokenizer)) {
    const std::string_view name = local_name(t->name);
    if (t->kind == XmlToken::Kind::Start) {
      const std::string_view a = t->attributes;
      if (name == "style") {
        auto id = attribute_value(a, "w:styleId");
        // A self-closing style has no end tag to reset `style`, so treating it as open would
        // credit it with whatever elements come next.
        style = id && !t->self_closing ? std::optional<std::string>(std::string(*id)) : std::nullopt;
        if (style) raw[*style] = Raw{};
      } else if (!style) {
        continue;
      } else if (name == "basedOn") {
        if (auto v = attribute_value(a, "w:val")) raw[*style].based_on = std::string(*v);
      } else if (name == "numPr") {
        in_numpr = !t->self_closing;
      } else if (in_numpr && name == "numId") {
        if (auto v = unsigned_attr(a, "w:val", std::numeric_limits<std::uint32_t>::max()))
          raw[*style].num_id = static_cast<std::uint32_t>(*v);
      } else if (in_numpr && name == "ilvl") {
        if (auto v = unsigned_attr(a, "w:val", 255)) raw[*style].level = static_cast<std::uint8_t>(*v);
      }
    } else if (t->kind == XmlToken::Kind::End) {
      if (name == "style") style.reset();
      else if (name == "numPr") in_numpr = false;
    }
  }
  DocxStyles styles;
  for (const auto& [id, entry] : raw) {
    // The nearest style up the basedOn chain that says something.
    std::optional<std::uint32_t> num_id = entry.num_id;
    std::optional<std::uint8_t> level = entry.level;
    std::string next = entry.based_on;
    // The list id and the level are looked up separately. If a style sets level 1 and its base
    // sets list 3, the result is list 3 at level 1. The depth bound ends the walk when styles are
    // based on each other in a circle. A numId of 0 counts as found, so it stops the search for a
    // list further up.
    for (int depth = 0; depth < kMaxStyleDepth && (!num_id || !level) && !next.empty(); ++depth) {
      const auto it = raw.find(next);
      if (it == raw.end()) break;
      if (!num_id) num_id = it->second.num_id;
      if (!level) level = it->second.level;
      next = it->second.based_on;
    }
    // numId 0 takes the numbering of the style away.
    if (num_id && *num_id != 0) styles[id] = StyleNumbering{*num_id, level.value_or(0)};
  }
  return styles;
}

std::map<std::string, std::string, std::less<>> read_relationships(std::string_view xml) {
  std::map<std::string, std::string, std::less<>> out;
  XmlTokenizer tokenizer{xml, 0};
  while (auto t = next_token(tokenizer)) {
    if (t->kind != XmlToken::Kind::Start || local_name(t->name) != "Relationship") continue;
    auto id = attribute_value(t->attributes, "Id");
    auto target = attribute_value(t->attributes, "Target");
    // Targets are decoded because they serve as part names, in which an ampersand is written as an
    // entity.
    if (id && target) out[std::string(*id)] = decode_entities(*target);
  }
  return out;
}

}  // namespace parvela::engine::convert::docx_import

namespace parvela::engine::convert {

namespace {

// The package part a relationship of word/document.xml points to.
std::string part_name(std::string_view target) {
  // A leading slash means the path starts at the package root; part names are looked up without
  // that slash.
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::string name = "word/" + std::string(target);
  // "../media/x.png" from word/ is media/x.png.
  while (true) {
    const std::size_t up = name.find("/../");
    if (up == std::string::npos) break;
    // Removes the folder before "/../" together with the dots. For "word/a/../b.png" the match is
    // at 6 and the parent slash at 4, so five characters go from 5 on, leaving "word/b.png". With
    // no earlier slash the cut starts at 0. Every pass shortens the name, so the loop ends.
    const std::size_t parent = name.rfind('/', up == 0 ? 0 : up - 1);
    name.erase(parent == std::string::npos ? 0 : parent + 1,
               up + 4 - (parent == std::string::npos ? 0 : parent + 1));
  }
  return name;
}

// Fills in the bytes of each picture run. A missing relationship part or an unknown id leaves the
// data empty, and an unreadable picture is only logged, so a picture problem does not fail the
// import.
void read_pictures(const ZipArchive& archive, std::vector<docx_import::DocxBlock>& blocks) {
  std::map<std::string, std::string, std::less<>> relationships;
  if (auto rels = archive.read_file("word/_rels/document.xml.rels"))
    relationships = docx_import::read_relationships(docx_import::decode(*rels));
  auto load = [&](docx_import::DocxParagraph& p) {
    for (docx_import::DocxRun& run : p.runs) {
      if (!run.image) continue;
      const auto it = relationships.find(run.image->rel_id);
      if (it == relationships.end()) continue;
      auto data = archive.read_file(part_name(it->second));
      if (data) run.image->data = std::move(*data);
      else log::warn("parvela::convert::docx_import", "picture left out: " + data.error().display());
    }
  };
  for (docx_import::DocxBlock& block : blocks) {
    if (auto* p = std::get_if<docx_import::DocxParagraph>(&block)) load(*p);
    // Pictures in table cells too.
    if (auto* t = std::get_if<docx_import::DocxTable>(&block)) {
      // One level of cells is enough, as tables inside cells were already flattened to plain text
      // by the reader.
      for (docx_import::DocxRow& row : t->rows) {
        for (docx_import::DocxCell& cell : row) {
          for (docx_import::DocxParagraph& p : cell) load(p);
        }
      }
    }
  }
}

}  // namespace

// The archive and word/document.xml are required; the numbering and style parts are optional, and
// without them the defaults stand. The steps depend on their order: styles before the body that
// looks them up, and pictures before the layout that places them.
Result<Document> docx_to_pdf(ByteSpan bytes, const ImportFontSource& fonts) {
  PV_TRY(archive, ZipArchive::open(bytes));
  PV_TRY(main_part, archive.read_file("word/document.xml"));
  docx_import::DocxNumbering numbering;
  auto list_part = archive.read_file("word/numbering.xml");
  if (list_part) {
    numbering = docx_import::read_numbering(docx_import::decode(*list_part));
  } else if (std::any_of(archive.entries().begin(), archive.entries().end(),
                         [](const ZipEntry& e) { return e.name == "word/numbering.xml"; })) {
    // The lists then show bullets; say why.
    log::warn("parvela::convert::docx_import", "word/numbering.xml left out: " + list_part.error().display());
  }
  docx_import::DocxStyles styles;
  if (auto style_part = archive.read_file("word/styles.xml"))
    styles = docx_import::read_styles(docx_import::decode(*style_part));
  std::vector<docx_import::DocxBlock> blocks = docx_import::read_document(docx_import::decode(main_part), styles);
  read_pictures(archive, blocks);
  ImportText text(fonts);
  return docx_import::layout_document(blocks, numbering, docx_import::FlowOptions{}, text);
}

}  // namespace parvela::engine::convert
