// pdfprobe text FILE PAGE [--chars]: the text items of one page (PAGE counts
// from 0) as JSON lines: Unicode text, origin in page space, font size, the
// font's resource and base names. With --chars, one line per character with
// its own origin instead, for comparing positions with other tools.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/interpreter.h"
#include "engine/render/renderer.h"
#include "engine/content/text_show.h"
#include "tools/pdfprobe/commands.h"

namespace {

namespace engine = parvela::engine;

int text_usage() {
  std::fputs("usage: pdfprobe text FILE PAGE [--chars]   (PAGE counts from 0)\n", stderr);
  return 2;
}

int text_fail(const engine::PdfError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  return fmt::format("{:.4f}", v);
}


// The length of the UTF-8 sequence that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void print_item(const engine::ContentItem::Text& t, bool chars) {
  const engine::Matrix m = engine::matrix_concat(t.text_matrix, t.ctm);
  const std::string tail =
      fmt::format(",\"font_size\":{},\"font\":{},\"base_font\":{}}}", number(t.font_size), json_string(t.font_name),
                  json_string(t.base_font));
  if (!chars) {
    const engine::Point origin = engine::apply_matrix(m, {0, 0});
    std::puts(fmt::format("{{\"text\":{},\"x\":{},\"y\":{}{}", json_string(t.text), number(origin.x), number(origin.y),
                          tail)
                  .c_str());
    return;
  }
  double pen = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < t.advances.size() && at < t.text.size(); ++i) {
    const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(t.text[at])), t.text.size() - at);
    const engine::Point origin = engine::apply_matrix(m, t.vertical ? engine::Point{0, pen} : engine::Point{pen, 0});
    // Characters after the first of one code (a ligature's letters) share
    // its advance.
    const bool part = i < t.codes.size() && t.codes[i] == engine::kNoCode;
    std::puts(fmt::format("{{\"c\":{},\"x\":{},\"y\":{}{}{}", json_string(std::string_view(t.text).substr(at, n)),
                          number(origin.x), number(origin.y), part ? ",\"part\":true" : "", tail)
                  .c_str());
    pen += t.advances[i];
    at += n;
  }
}

}  // namespace

// argv: the arguments after "text".
int probe_text(int argc, char** argv) {
  if (argc != 2 && argc != 3) return text_usage();
  const bool chars = argc == 3 && std::string_view(argv[2]) == "--chars";
  if (argc == 3 && !chars) return text_usage();
  std::uint64_t index = 0;
  const std::string_view page_text(argv[1]);
  auto [end, ec] = std::from_chars(page_text.data(), page_text.data() + page_text.size(), index);
  if (ec != std::errc{} || end != page_text.data() + page_text.size()) return text_usage();
  auto doc = probe_open(argv[0]);
  if (!doc) return text_fail(doc.error());
  const auto pages = doc->page_ids();
  if (index >= pages.size()) return text_fail(engine::PdfError::page_index(index, pages.size()));
  const engine::Object& page = doc->object(pages[index]);
  const engine::Object* contents = page.dict_get("Contents");
  const engine::Bytes bytes = contents ? engine::content::page_content_bytes(*doc, *contents) : engine::Bytes{};
  engine::InterpreterContext context(&*doc, engine::page_resources(*doc, page));
  for (const auto& item : engine::interpret_with_default_state(context, bytes)) {
    if (const auto* text = item.get_if<engine::ContentItem::Text>()) print_item(*text, chars);
  }
  return 0;
}
