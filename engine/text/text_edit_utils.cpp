#include "engine/text/text_edit_utils.h"

#include <cmath>

#include "engine/content/content_tokenizer.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine::text_edit {

namespace {

class ContentShifter {
 public:
  ContentShifter(ByteSpan content, double threshold, double delta)
      : reader_(content), threshold_(threshold), delta_(delta) {}

  std::vector<Replacement> run() {
    // Each operator is looked at once its successor is known: a "cm" moves
    // only when the next operation places an object.
    bool have = reader_.next();
    while (have) {
      const ContentToken op = reader_.op();
      std::vector<OperandRecord> operands = number_operands();
      have = reader_.next();
      if (op.kind == ContentToken::Kind::Operator) {
        apply(op, operands, have && places_object(reader_.op()));
      }
    }
    return std::move(replacements_);
  }

 private:
  // The numbers an operator takes: the run of numbers just before it.
  std::vector<OperandRecord> number_operands() const {
    std::vector<OperandRecord> out;
    for (const ContentToken& t : reader_.operands()) {
      if (t.is_number()) {
        out.push_back({t.start, t.end, t.number_or_zero()});
      } else {
        out.clear();
      }
    }
    return out;
  }

  // The operation paints an XObject or an inline image.
  static bool places_object(const ContentToken& op) {
    return op.kind == ContentToken::Kind::InlineImage || op.word == "Do";
  }

  void shift(const std::vector<OperandRecord>& operands, std::size_t index) {
    shift_operand(threshold_, delta_, replacements_, operands[index]);
  }

  bool below(double y) const { return threshold_ > y; }

  void apply(const ContentToken& word, const std::vector<OperandRecord>& operands, bool next_places_object) {
    const std::string_view op = word.word;
    const std::size_t n = operands.size();
    if ((op == "m" || op == "l") && n >= 2) {
      shift(operands, n - 1);
    } else if (op == "c" && n >= 6) {
      shift(operands, n - 5), shift(operands, n - 3), shift(operands, n - 1);
    } else if ((op == "v" || op == "y") && n >= 4) {
      shift(operands, n - 3), shift(operands, n - 1);
    } else if (op == "re" && n >= 4) {
      shift(operands, n - 3);
    } else if (op == "cm" && n >= 6) {
      // Only a matrix that places one image or form is a position; any
      // other sets up the space of what follows (often the whole page),
      // whose own positions move.
      if (next_places_object) shift(operands, n - 1);
    } else if (op == "BT") {
      line_y_ = 0;
      moved_ = false;
    } else if (op == "Tm" && n >= 6) {
      shift(operands, n - 1);
      line_y_ = operands[n - 1].value;
      moved_ = below(line_y_);
    } else if (op == "TL" && n >= 1) {
      leading_ = operands[n - 1].value;
    } else if ((op == "Td" || op == "TD") && n >= 2) {
      const OperandRecord& ty = operands[n - 1];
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
        ContentWriter move(NumberFormat::snapped(4));
        replacements_.push_back({word.start, word.end, move.text_move(0, v).take_spliced()});
      }
      moved_ = now_below;
    }
  }

  ContentOperationReader reader_;
  double threshold_;
  double delta_;
  double line_y_ = 0;
  double leading_ = 0;
  bool moved_ = false;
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
