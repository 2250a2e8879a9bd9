#include "engine/text/text_edit_utils.h"

#include <cmath>

#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_lexing.h"

namespace parvela::engine::text_edit {

namespace {

class ContentShifter {
 public:
  ContentShifter(ByteSpan content, double threshold, double delta)
      : in_(content), threshold_(threshold), delta_(delta) {}

  std::vector<Replacement> run() {
    while (pos_ < in_.size()) step();
    return std::move(replacements_);
  }

 private:
  void step() {
    const std::uint8_t b = in_[pos_];
    if (is_pdf_whitespace(b)) {
      ++pos_;
    } else if (b == '%') {
      pos_ = skip_comment(in_, pos_);
    } else if (starts_number(in_, pos_, true)) {
      const std::size_t end = number_end(in_, pos_, true);
      const auto value = parse_number(in_.subspan(pos_, end - pos_));
      operands_.push_back({pos_, end, value.value_or(std::nan(""))});
      pos_ = end;
    } else if (b == '/') {
      pos_ = name_end(in_, pos_ + 1);
      operands_.clear();
    } else if (b == '(') {
      pos_ = read_literal_string(in_, pos_).end;
      operands_.clear();
    } else if (b == '<' && byte_at(in_, pos_ + 1) != '<') {
      pos_ = read_hex_string(in_, pos_).end;
      operands_.clear();
    } else if (b == '[') {
      ++pos_;
      operands_.clear();
    } else if (is_operator_byte(b)) {
      const std::size_t start = pos_;
      while (pos_ < in_.size() && is_operator_byte(in_[pos_])) ++pos_;
      apply(as_text(in_.subspan(start, pos_ - start)), start);
      operands_.clear();
    } else {
      ++pos_;
    }
  }

  // The next operator after the current position paints an XObject or an
  // inline image.
  bool places_object() const {
    std::size_t at = pos_;
    while (at < in_.size()) {
      const std::uint8_t b = in_[at];
      if (is_pdf_whitespace(b)) {
        ++at;
      } else if (b == '%') {
        at = skip_comment(in_, at);
      } else if (b == '/') {
        at = name_end(in_, at + 1);
      } else if (starts_number(in_, at, true)) {
        at = number_end(in_, at, true);
      } else if (is_operator_byte(b)) {
        const std::size_t start = at;
        while (at < in_.size() && is_operator_byte(in_[at])) ++at;
        const std::string_view op = as_text(in_.subspan(start, at - start));
        return op == "Do" || op == "BI";
      } else {
        return false;
      }
    }
    return false;
  }

  void shift(std::size_t index) { shift_operand(threshold_, delta_, replacements_, operands_[index]); }

  bool below(double y) const { return threshold_ > y; }

  void apply(std::string_view op, std::size_t op_start) {
    const std::size_t n = operands_.size();
    if ((op == "m" || op == "l") && n >= 2) {
      shift(n - 1);
    } else if (op == "c" && n >= 6) {
      shift(n - 5), shift(n - 3), shift(n - 1);
    } else if ((op == "v" || op == "y") && n >= 4) {
      shift(n - 3), shift(n - 1);
    } else if (op == "re" && n >= 4) {
      shift(n - 3);
    } else if (op == "cm" && n >= 6) {
      // Only a matrix that places one image or form is a position; any
      // other sets up the space of what follows (often the whole page),
      // whose own positions move.
      if (places_object()) shift(n - 1);
    } else if (op == "BT") {
      line_y_ = 0;
      moved_ = false;
    } else if (op == "Tm" && n >= 6) {
      shift(n - 1);
      line_y_ = operands_[n - 1].value;
      moved_ = below(line_y_);
    } else if (op == "TL" && n >= 1) {
      leading_ = operands_[n - 1].value;
    } else if ((op == "Td" || op == "TD") && n >= 2) {
      const OperandRecord& ty = operands_[n - 1];
      if (op == "TD") leading_ = -ty.value;
      line_y_ += ty.value;
      const bool now_below = below(line_y_);
      if (now_below != moved_) {
        const double value = now_below ? ty.value - delta_ : ty.value + delta_;
        replacements_.push_back({ty.start, ty.end, format_pdf_number(value)});
      }
      moved_ = now_below;
    } else if (op == "T*") {
      line_y_ -= leading_;
      const bool now_below = below(line_y_);
      if (now_below != moved_) {
        const double v = now_below ? -leading_ - delta_ : -leading_ + delta_;
        replacements_.push_back({op_start, pos_, "0 " + format_pdf_number(v) + " Td"});
      }
      moved_ = now_below;
    }
  }

  ByteSpan in_;
  double threshold_;
  double delta_;
  std::size_t pos_ = 0;
  double line_y_ = 0;
  double leading_ = 0;
  bool moved_ = false;
  std::vector<OperandRecord> operands_;
  std::vector<Replacement> replacements_;
};

}  // namespace

void shift_operand(double threshold, double delta, std::vector<Replacement>& replacements,
                   const OperandRecord& operand) {
  if (threshold > operand.value) {
    replacements.push_back({operand.start, operand.end, format_pdf_number(operand.value - delta)});
  }
}

Bytes apply_replacements(ByteSpan content, const std::vector<Replacement>& replacements) {
  // One forward pass gives what applying them from the last to the first
  // would, without moving the tail once per replacement.
  Bytes out;
  out.reserve(content.size());
  std::uint64_t copied = 0;
  for (const Replacement& r : replacements) {
    if (r.start < copied || r.start > r.end || r.end > content.size()) continue;
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied),
               content.begin() + static_cast<std::ptrdiff_t>(r.start));
    out.insert(out.end(), r.text.begin(), r.text.end());
    copied = r.end;
  }
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied), content.end());
  return out;
}

Bytes shift_content_below(ByteSpan content, double threshold, double delta) {
  return apply_replacements(content, ContentShifter(content, threshold, delta).run());
}

bool span_in_region(std::string_view text, double x, double y, double width, double height, const TextRegion& region) {
  if (text.empty()) return false;
  const double centre = y + height / 2;
  return x + width >= region.left - region.horizontal_tolerance && x <= region.right + region.horizontal_tolerance &&
         centre >= region.bottom - region.vertical_tolerance && centre <= region.top + region.vertical_tolerance;
}

std::vector<bool> changed_line_flags(const std::vector<std::string>& old_lines,
                                     const std::vector<std::string>& new_lines) {
  std::vector<bool> out;
  const std::size_t n = std::min(old_lines.size(), new_lines.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(trim_unicode_white_space(old_lines[i]) != trim_unicode_white_space(new_lines[i]));
  return out;
}

std::vector<std::uint16_t> collect_u16_codes(ByteSpan bytes) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 < bytes.size()) {
      out.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace parvela::engine::text_edit
