// Builds small PDF files for tests: objects are written in order, their
// offsets recorded, and cross-reference sections (tables or streams) and
// incremental updates computed from them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::test {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string_view version = "1.7");

  // Writes "ID GEN obj\n<body>\nendobj\n" and returns its offset.
  std::size_t add(std::uint64_t id, std::string_view body, std::uint16_t gen = 0);
  // A stream object; `dict_entries` go inside << >>, /Length is added.
  std::size_t add_stream(std::uint64_t id, std::string_view dict_entries, std::string_view data);
  // An object stream holding `members` (number, body); their entries are
  // compressed entries of the next cross-reference stream.
  void add_object_stream(std::uint64_t id, const std::vector<std::pair<std::uint64_t, std::string>>& members);
  // The next cross-reference stream lists `id` as member `index` of object
  // stream `stream`.
  void mark_compressed(std::uint64_t id, std::uint64_t stream, std::uint16_t index);
  // The next section lists `id` as free.
  void mark_free(std::uint64_t id, std::uint16_t next_gen = 1);
  void append_raw(std::string_view bytes);

  // Ends a revision with a classic table of the objects written since the
  // last section, a trailer with `trailer_entries` (plus /Size and /Prev),
  // startxref and %%EOF. Returns the table's offset.
  std::size_t finish_table(std::string_view trailer_entries);
  // The same with a cross-reference stream as object `id`.
  std::size_t finish_xref_stream(std::uint64_t id, std::string_view trailer_entries);

  const std::string& text() const { return out_; }
  std::size_t offset_of(std::uint64_t id) const;

 private:
  struct Entry {
    char kind;  // 'n', 'f' or 'c'
    std::uint64_t a;  // offset, or stream number
    std::uint16_t b;  // generation, or index
  };
  std::string out_;
  std::map<std::uint64_t, Entry> section_;
  std::map<std::uint64_t, std::size_t> offsets_;
  std::uint64_t max_id_ = 0;
  std::size_t last_xref_ = 0;
};

// A complete document with `pages` pages of 612 x 792 points (objects 1
// catalog, 2 page tree, 3.. pages).
std::string simple_pdf(int pages);

// A one-page document: the page (object 3, 612 x 792 points) draws
// `content` (object 4); `page_extra` and `pages_extra` go into the page and
// the page tree. `more` writes the objects from 5 on; without it object 5 is
// `font`.
std::string one_page_pdf(const std::string& content, const std::string& page_extra,
                         const std::function<void(PdfBuilder&)>& more, const std::string& pages_extra,
                         std::string_view font);

// A page of two_font_pages_pdf.
struct PageSpec {
  std::string media_box = "0 0 612 792";
  std::string content;
};

// Pages (objects 10, 12, ...) drawing their contents (11, 13, ...) with
// Helvetica (object 3) as /F1 and the Type 1 font `f2_base_font` (object 4)
// as /F2. `more` writes objects from 5 on; `trailer_extra` follows /Root.
std::string two_font_pages_pdf(const std::vector<PageSpec>& pages, std::string_view f2_base_font,
                               const std::function<void(PdfBuilder&)>& more = nullptr,
                               std::string_view trailer_extra = "");

// A document of 612 x 792 point pages (objects 10, 12, ...) whose page i
// draws contents[i] (objects 11, 13, ...) with Helvetica (object 3) as /F1.
std::string text_pages_pdf(const std::vector<std::string>& contents);

// The document the PDF `text` holds; a failed open fails the test with the
// error and gives a new empty document.
engine::Document open_document(std::string_view text);

// One object parsed from `text`; a failed parse fails the test and gives
// null.
engine::Object parse_object_text(std::string_view text);

}  // namespace parvela::test
