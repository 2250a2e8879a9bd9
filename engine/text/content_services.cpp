/*
 * Answers small questions about one content stream by running a ContentOperationReader over it,
 * one operator with its operands at a time. Each function makes its own reader and keeps nothing
 * between calls. Rewriting quote operators collects replacements by byte range first and applies
 * them together at the end, so the ranges all refer to the original content. path_bounds stands
 * apart and works on a path already built.
 */
#include "engine/text/content_services.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/content/content_tokenizer.h"
#include "engine/syntax/content_writer.h"
#include "engine/text/text_edit_utils.h"

namespace parvela::engine {

std::vector<std::string> xobject_names_drawn(ByteSpan content) {
  ContentOperationReader reader(content);
  std::vector<std::string> names;
  while (reader.next()) {
    const auto& operands = reader.operands();
    if (reader.is("Do") && !operands.empty() && operands.back().is_name()) names.push_back(operands.back().bytes);
  }
  return names;
}

std::optional<std::string> last_font_selection(ByteSpan content) {
  ContentOperationReader reader(content);
  std::optional<std::string> found;
  while (reader.next()) {
    if (!reader.is("Tf")) continue;
    // A later match overwrites an earlier one; a Tf without such a name leaves the former
    // selection standing.
    if (const ContentToken* name = reader.name_before_number()) found = name->bytes;
  }
  return found;
}

Bytes expand_quote_operators(ByteSpan content) {
  ContentOperationReader reader(content);
  std::vector<Replacement> replacements;
  while (reader.next()) {
    const bool single = reader.is("'");
    if (!single && !reader.is("\"")) continue;
    // The last string and the numbers before it; any other operand forgets
    // both.
    std::vector<const ContentToken*> numbers;
    const ContentToken* string = nullptr;
    // Fixed when a string is met, so numbers after the string do not count as its spacing
    // operands. It is read only while `string` is set, which is why clearing the other two is
    // enough.
    std::size_t numbers_before_string = 0;
    for (const ContentToken& t : reader.operands()) {
      if (t.is_number()) {
        numbers.push_back(&t);
      } else if (t.is_string()) {
        string = &t;
        numbers_before_string = numbers.size();
      } else {
        numbers.clear();
        string = nullptr;
      }
    }
    if (string == nullptr) continue;
    const std::string s(reader.text(*string));
    const std::size_t end = reader.op().end;
    // The operands keep their spelling; the operators go on one line.
    ContentWriter expanded(NumberFormat::shortest(), ' ');
    if (single) {
      // The range starts at the string, so operands before it stay in the content.
      replacements.push_back({string->start, end, expanded.next_line().operand(s).op("Tj").take_spliced()});
    } else if (numbers_before_string >= 2) {
      // The two numbers nearest the string count. 1 2 (a) " becomes 1 Tw 2 Tc T* (a) Tj. With
      // fewer than two numbers the operator is left as written.
      const ContentToken& aw = *numbers[numbers_before_string - 2];
      const ContentToken& ac = *numbers[numbers_before_string - 1];
      expanded.operand(reader.text(aw)).op("Tw").operand(reader.text(ac)).op("Tc").next_line();
      replacements.push_back({aw.start, end, expanded.operand(s).op("Tj").take_spliced()});
    }
  }
  if (replacements.empty()) return Bytes(content.begin(), content.end());
  return apply_replacements(content, replacements);
}

DeviceRect path_bounds(const Path& path, const Matrix& m) {
  DeviceRect box;
  bool any = false;
  auto add = [&](double x, double y) {
    const Point p = apply_matrix(m, {x, y});
    if (std::isnan(p.x) || std::isnan(p.y)) return;
    if (!any) {
      // The first usable point sets all four sides. Growing from the zero box instead would pull
      // the origin in: points (5,5) and (8,9) would give a box from 0,0.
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
