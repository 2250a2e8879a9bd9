#include "engine/text/content_services.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_edit_utils.h"

namespace parvela::engine {

namespace {

constexpr bool is_number_byte(std::uint8_t b) { return is_ascii_digit(b) || b == '+' || b == '-' || b == '.'; }

struct Token {
  enum class Kind : std::uint8_t { Number, Name, Literal, Hex, Operator, Other, End };
  Kind kind = Kind::End;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The one tokenizer of these scans. Never fails; every call moves on by at
// least one byte until the end.
class Scanner {
 public:
  explicit Scanner(ByteSpan in) : in_(in) {}

  Token next() {
    skip_white_and_comments();
    Token t;
    t.start = pos_;
    if (pos_ >= in_.size()) {
      t.end = pos_;
      return t;
    }
    const std::uint8_t b = in_[pos_];
    if (starts_number()) {
      t.kind = Token::Kind::Number;
      while (pos_ < in_.size() && is_number_byte(in_[pos_])) ++pos_;
    } else if (b == '/') {
      t.kind = Token::Kind::Name;
      ++pos_;
      while (pos_ < in_.size() && !is_pdf_whitespace(in_[pos_]) && !is_pdf_delimiter(in_[pos_])) ++pos_;
    } else if (b == '(') {
      t.kind = Token::Kind::Literal;
      skip_literal();
    } else if (b == '<' && !(pos_ + 1 < in_.size() && in_[pos_ + 1] == '<')) {
      t.kind = Token::Kind::Hex;
      while (pos_ < in_.size() && in_[pos_] != '>') ++pos_;
      if (pos_ < in_.size()) ++pos_;
    } else if (is_ascii_letter(b) || b == '*') {
      t.kind = Token::Kind::Operator;
      while (pos_ < in_.size() && (is_ascii_letter(in_[pos_]) || in_[pos_] == '*')) ++pos_;
    } else {
      t.kind = Token::Kind::Other;
      ++pos_;
    }
    t.end = pos_;
    return t;
  }

  std::string_view text(const Token& t) const {
    return {reinterpret_cast<const char*>(in_.data()) + t.start, t.end - t.start};
  }
  // Whether the byte at `at` ends an operator: white space, a delimiter or
  // the end of the data.
  bool boundary(std::size_t at) const {
    return at >= in_.size() || is_pdf_whitespace(in_[at]) || is_pdf_delimiter(in_[at]);
  }

 private:
  bool starts_number() const {
    const std::uint8_t b = in_[pos_];
    if (is_ascii_digit(b)) return true;
    if (b != '+' && b != '-' && b != '.') return false;
    return pos_ + 1 < in_.size() && (is_ascii_digit(in_[pos_ + 1]) || in_[pos_ + 1] == '.');
  }

  void skip_white_and_comments() {
    while (pos_ < in_.size()) {
      if (is_pdf_whitespace(in_[pos_])) {
        ++pos_;
      } else if (in_[pos_] == '%') {
        while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  void skip_literal() {
    std::size_t depth = 0;
    while (pos_ < in_.size()) {
      const std::uint8_t b = in_[pos_++];
      if (b == '\\') {
        if (pos_ < in_.size()) ++pos_;
      } else if (b == '(') {
        ++depth;
      } else if (b == ')' && --depth == 0) {
        return;
      }
    }
  }

  ByteSpan in_;
  std::size_t pos_ = 0;
};

bool is_font_scan_white(std::uint8_t b) { return b != 0 && is_pdf_whitespace(b); }

}  // namespace

std::vector<std::string> xobject_names_drawn(ByteSpan content) {
  Scanner scan(content);
  std::vector<std::string> names;
  std::optional<std::string> pending;
  for (Token t = scan.next(); t.kind != Token::Kind::End; t = scan.next()) {
    switch (t.kind) {
      case Token::Kind::Name:
        pending = utf8_lossy(scan.text(t).substr(1));
        break;
      case Token::Kind::Number:
      case Token::Kind::Literal:
        pending.reset();
        break;
      case Token::Kind::Operator:
        if (scan.text(t) == "Do" && pending) names.push_back(std::move(*pending));
        pending.reset();
        break;
      default:
        break;
    }
  }
  return names;
}

std::optional<std::string> last_font_selection(ByteSpan content) {
  std::optional<std::string> found;
  const std::size_t n = content.size();
  std::size_t i = 0;
  while (i < n) {
    if (content[i] != '/' || i + 1 >= n) {
      ++i;
      continue;
    }
    std::size_t p = i + 1;
    while (p < n && !is_pdf_whitespace(content[p]) && !is_pdf_delimiter(content[p])) ++p;
    const std::size_t name_end = p;
    while (p < n && is_font_scan_white(content[p])) ++p;
    const std::size_t number_start = p;
    while (p < n && is_number_byte(content[p])) ++p;
    const bool has_number = p > number_start;
    while (p < n && is_font_scan_white(content[p])) ++p;
    if (has_number && p + 1 < n && content[p] == 'T' && content[p + 1] == 'f') {
      found = utf8_lossy(std::string_view(reinterpret_cast<const char*>(content.data()) + i + 1, name_end - i - 1));
      i = p + 2;
    } else {
      i = name_end;
    }
  }
  return found;
}

Bytes expand_quote_operators(ByteSpan content) {
  using text_edit::Replacement;
  Scanner scan(content);
  std::vector<Replacement> replacements;
  // Numbers since the last operator and the last string token; any other
  // token forgets both.
  std::vector<Token> numbers;
  Token string;
  bool has_string = false;
  std::size_t numbers_before_string = 0;
  for (Token t = scan.next(); t.kind != Token::Kind::End; t = scan.next()) {
    const std::string_view text = scan.text(t);
    const bool quote = t.kind == Token::Kind::Other && (text == "'" || text == "\"");
    if (quote && has_string && scan.boundary(t.end)) {
      const std::string s(scan.text(string));
      if (text == "'") {
        replacements.push_back({string.start, t.end, "T* " + s + " Tj"});
      } else if (numbers_before_string >= 2) {
        const Token& aw = numbers[numbers_before_string - 2];
        const Token& ac = numbers[numbers_before_string - 1];
        replacements.push_back({aw.start, t.end,
                                std::string(scan.text(aw)) + " Tw " + std::string(scan.text(ac)) + " Tc T* " + s +
                                    " Tj"});
      }
    }
    switch (t.kind) {
      case Token::Kind::Number:
        numbers.push_back(t);
        break;
      case Token::Kind::Literal:
      case Token::Kind::Hex:
        string = t;
        has_string = true;
        numbers_before_string = numbers.size();
        break;
      case Token::Kind::Other:
        if (!quote) break;
        [[fallthrough]];
      default:
        numbers.clear();
        has_string = false;
        break;
    }
  }
  if (replacements.empty()) return Bytes(content.begin(), content.end());
  return text_edit::apply_replacements(content, replacements);
}

DeviceRect path_bounds(const Path& path, const Matrix& m) {
  DeviceRect box;
  bool any = false;
  auto add = [&](double x, double y) {
    const Point p = apply_matrix(m, {x, y});
    if (std::isnan(p.x) || std::isnan(p.y)) return;
    if (!any) {
      box = {p.x, p.y, p.x, p.y};
      any = true;
      return;
    }
    box.min_x = std::fmin(box.min_x, p.x);
    box.min_y = std::fmin(box.min_y, p.y);
    box.max_x = std::fmax(box.max_x, p.x);
    box.max_y = std::fmax(box.max_y, p.y);
  };
  for_each_path_point(path, add);
  return box;
}

}  // namespace parvela::engine
