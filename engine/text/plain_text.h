// The plain text of a page, without positions: a light scan of the page's
// content bytes for the text-showing and line-moving operators, decoding
// the shown strings with small per-font decoders. Export, comparison and
// the scanned-page test read page text this way; positioned text comes
// from the interpreter instead (page_spans.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/fonts/encodings.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

class Document;

// What decoding a shown string needs from one font resource.
struct TextFontDecoder {
  // Type0: strings are read as two-byte codes.
  bool composite = false;
  const EncodingTable* encoding = nullptr;
  std::map<std::uint8_t, std::string> differences;
  // The ToUnicode map, by code; none without a usable one.
  std::optional<std::unordered_map<std::uint32_t, std::u32string>> to_unicode;
};

// By font resource name.
using TextFontDecoders = std::map<std::string, TextFontDecoder>;

// The text of page `index`: PageIndex past the last page; a page object
// that is missing reads as empty text. Damaged content, fonts or resources
// give less text, never an error.
Result<std::string> page_text(const Document& document, std::size_t index);
// The same, but a missing page object is ObjectNotFound.
Result<std::string> page_text_for_export(const Document& document, std::size_t index);
// Empty for anything but a page dictionary with /Contents.
std::string extract_page_text(const Object& page, const Document& document);

// The decoders of the page's fonts, from its own resources or those it
// inherits.
TextFontDecoders text_font_decoders(const Document& document, const Object& page);
// The text the bytes show, trimmed of white space at both ends.
std::string scan_text_content(ByteSpan content, const TextFontDecoders& decoders);
std::string decode_shown_string(std::string_view bytes, const TextFontDecoder* decoder);

// The string starting at `pos` ("(" or "<"); `pos` moves past it. Strings
// cut off by the end of the data end there.
std::string read_literal_string(ByteSpan content, std::size_t& pos);
std::string read_hex_string(ByteSpan content, std::size_t& pos);

// A page that is an image with (almost) no text: an image XObject of the
// page's resources with more samples than twice the page's area in points,
// and at most 20 bytes of text. PageIndex past the last page.
Result<bool> is_scanned_page(const Document& document, std::size_t index);

}  // namespace parvela::engine
