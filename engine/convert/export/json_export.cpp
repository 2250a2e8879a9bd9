/*
 * Writes a document's text runs as compact JSON, appended piece by piece to one string. For each
 * page in the range, pdf_to_json has append_page_head open the page object, adds one item per run,
 * then closes it. Because brackets are opened and closed in different functions, a change to one
 * side must be matched on the other.
 */
#include "engine/convert/export/json_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/content/interpreter.h"
#include "engine/convert/export/export_helpers.h"
#include "engine/document/document.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine::convert {
namespace {

// Inserted without escaping, so it must contain no quotes or backslashes.
constexpr std::string_view kVersion = "Parvela JSON Export";

// Expects a valid code point, since surrogates and values past U+10FFFF are not checked. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  const auto byte = [&out](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    byte(u);
  } else if (u < 0x800) {
    byte(0xC0 | (u >> 6));
    byte(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    byte(0xE0 | (u >> 12));
    byte(0x80 | ((u >> 6) & 0x3F));
    byte(0x80 | (u & 0x3F));
  } else {
    byte(0xF0 | (u >> 18));
    byte(0x80 | ((u >> 12) & 0x3F));
    byte(0x80 | ((u >> 6) & 0x3F));
    byte(0x80 | (u & 0x3F));
  }
}

// Leaves the fragments array and the page object open for the caller to close. If the geometry
// cannot be read, size and rotation stay 0 and the page is still written.
void append_page_head(std::string& out, const Document& document, std::size_t index) {
  double width = 0, height = 0;
  std::int64_t rotation = 0;
  if (auto geometry = document.page_geometry(index)) {
    width = geometry->width;
    height = geometry->height;
    rotation = geometry->rotation();
  }
  // Doubled braces are fmt's escape for a literal one. Page numbers in the output start at 1,
  // while index starts at 0.
  out += fmt::format("{{\"page\":{},\"width\":{},\"height\":{},\"rotation\":{},\"fragments\":[", index + 1,
                     json_fixed(width, 2), json_fixed(height, 2), rotation);
}

}  // namespace

std::string json_fixed(double value, int decimals) {
  // JSON has no NaN or infinity, so these are written as zero.
  if (!std::isfinite(value)) value = 0;
  return fmt::format("{:.{}f}", value, decimals);
}

// Adds the surrounding quotes itself, so callers must not.
void json_escape_into(std::string& out, std::string_view text) {
  out += '"';
  // Decoding first turns bytes that are not UTF-8 (font names from the
  // file) into U+FFFD, so every reader accepts the string.
  for (char32_t c : utf8_to_u32(text)) {
    switch (c) {
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          append_utf8(out, c);
    }
  }
  out += '"';
}

std::string json_export_text_item(const TextRun& run, bool include_positions) {
  std::string out = "{\"text\":";
  json_escape_into(out, run.text);
  out += ",\"fontSize\":";
  out += json_fixed(run.font_size, 1);
  out += ",\"fontName\":";
  json_escape_into(out, run.font_family);
  out += run.bold ? ",\"bold\":true" : ",\"bold\":false";
  out += run.italic ? ",\"italic\":true" : ",\"italic\":false";
  if (include_positions) {
    out += ",\"x\":";
    out += json_fixed(run.x, 2);
    out += ",\"y\":";
    out += json_fixed(run.y, 2);
  }
  // The key is left out when a run has no link, rather than written as null.
  if (run.uri) {
    out += ",\"uri\":";
    json_escape_into(out, *run.uri);
  }
  out += '}';
  return out;
}

Result<std::string> pdf_to_json(const Document& document, const JsonExportOptions& options) {
  const std::size_t count = document.page_count();
  // A document without pages gets no version key, whereas an empty range in a document with pages
  // still does.
  if (count == 0) return std::string("{\"pages\":[]}");
  ExportPageRange range = export_page_range(count, options.first_page, options.last_page);
  std::string out = fmt::format("{{\"version\":\"{}\",\"pages\":[", kVersion);
  if (!range.empty) {
    // One font cache serves all pages of the export.
    const auto fonts = std::make_shared<FontObjectCache>(document);
    for (std::size_t i = range.first; i <= range.last; ++i) {
      if (i != range.first) out += ',';
      append_page_head(out, document, i);
      // A page whose text cannot be extracted ends the export with that error, and the output so
      // far is dropped.
      PV_TRY(runs, extract_text_runs(document, i, fonts));
      for (std::size_t j = 0; j < runs.size(); ++j) {
        if (j) out += ',';
        out += json_export_text_item(runs[j], options.include_positions);
      }
      out += "]}";
    }
  }
  out += "]}";
  return out;
}

}  // namespace parvela::engine::convert
