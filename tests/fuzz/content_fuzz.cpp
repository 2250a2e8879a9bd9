// Interprets the input as a content stream with small limits, so that deep
// or long inputs reach the limit paths quickly, then lists every item and
// flattens every path the way the painter would.
#include <cstddef>
#include <cstdint>

#include "engine/content/content_tokenizer.h"
#include "engine/content/interpreter.h"

namespace {

using namespace parvela::engine;

void flatten_items(const std::vector<ContentItem>& items) {
  for (const ContentItem& item : items) {
    (void)item_to_json_line(item);
    const Path* path = nullptr;
    if (const auto* f = item.get_if<ContentItem::Fill>()) path = &f->path;
    if (const auto* s = item.get_if<ContentItem::Stroke>()) path = &s->path;
    if (const auto* b = item.get_if<ContentItem::FillStroke>()) path = &b->path;
    if (const auto* c = item.get_if<ContentItem::Clip>()) path = &c->path;
    (void)transform_item(item, Matrix{2, 0, 0, 2, 1, 1});
    if (path != nullptr) {
      (void)flatten_path(*path, 0.2);
      (void)flatten_path(closed_subpaths(*path), 0.01);
      (void)device_bounds(*path, Matrix{1, 0, 0, -1, 0, 792});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  InterpretLimits limits;
  limits.max_operators = 100000;
  limits.max_items = 20000;
  limits.max_save_depth = 64;
  limits.max_path_segments = 4096;
  limits.max_operands = 64;
  InterpreterContext context(nullptr, nullptr, limits);
  flatten_items(interpret_with_default_state(context, input));

  // Tokens as objects, inline-image dictionaries, and the value reader on raw
  // text.
  ContentLexer lexer(input);
  ContentToken token;
  for (int i = 0; i < 10000 && lexer.next(token); ++i) {
    if (token.kind == ContentToken::Kind::InlineImage) {
      (void)inline_image_dictionary(token);
    } else {
      (void)token.to_object();
    }
  }
  if (size < 4096) (void)parse_content_object(as_text(input));
  return 0;
}
