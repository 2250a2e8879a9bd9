/*
 * Assembles PDF bytes in one growing string whose length gives the offsets. Each object written
 * leaves an entry in a map for the current revision; a finish call turns that map into a
 * cross-reference table or stream, clears it and keeps its own offset, so that the next finish
 * links back with /Prev as an incremental update. Objects must therefore be added before the
 * finish call that is to list them. The document helpers follow that order with a single finish,
 * and the last two functions hand text to the engine's reader.
 */
#include "tests/support/pdf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "engine/document/document.h"
#include "engine/syntax/parser.h"

namespace parvela::test {

namespace {

// Calls on_run(first number, count, begin, end) for each run of consecutive
// object numbers in a section: one cross-reference subsection each.
template <class Section, class OnRun>
void for_each_run(const Section& section, const OnRun& on_run) {
  // Needs keys in ascending order, as std::map gives them. Keys 0, 1, 2, 5 give (0, 3), since 5 is
  // not 0 + 3, and then (5, 1).
  for (auto it = section.begin(); it != section.end();) {
    auto run_end = it;
    std::uint64_t count = 0;
    while (run_end != section.end() && run_end->first == it->first + count) {
      ++run_end;
      ++count;
    }
    on_run(it->first, count, it, run_end);
    it = run_end;
  }
}

}  // namespace

PdfBuilder::PdfBuilder(std::string_view version) {
  // The four bytes above 127 in the second line's comment mark the file as binary to tools that
  // would otherwise take it for text.
  out_ = fmt::format("%PDF-{}\n%\xE2\xE3\xCF\xD3\n", version);
}

std::size_t PdfBuilder::add(std::uint64_t id, std::string_view body, std::uint16_t gen) {
  // Taken before the append, so it points at the first digit of the object number, where a
  // cross-reference entry has to lead.
  std::size_t offset = out_.size();
  out_ += fmt::format("{} {} obj\n{}\nendobj\n", id, gen, body);
  // Adding a number twice in one revision keeps both bodies in the text, but only the later one is
  // listed.
  section_[id] = Entry{'n', offset, gen};
  // Unlike section_, this map outlives the finish calls, so offset_of gives the latest copy from
  // any revision.
  offsets_[id] = offset;
  max_id_ = std::max(max_id_, id);
  return offset;
}

std::size_t PdfBuilder::add_stream(std::uint64_t id, std::string_view dict_entries, std::string_view data) {
  // /Length counts the data alone; the line break before endstream lies outside it.
  return add(id, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict_entries, data.size(), data));
}

void PdfBuilder::add_object_stream(std::uint64_t id,
                                   const std::vector<std::pair<std::uint64_t, std::string>>& members) {
  std::string header;
  std::string body;
  for (const auto& [num, text] : members) {
    // body.size() is read before the member is appended, which makes it the offset relative to
    // /First. Members (5, "<<>>") and (6, "12") give the header "5 0 6 5 " and /First 8.
    header += fmt::format("{} {} ", num, body.size());
    body += text + "\n";
  }
  add_stream(id, fmt::format("/Type /ObjStm /N {} /First {}", members.size(), header.size()), header + body);
  std::uint16_t index = 0;
  for (const auto& [num, text] : members) {
    // Here the entry holds the containing stream and the position in it instead of an offset and a
    // generation. offsets_ is not touched, as a member has no file offset of its own.
    section_[num] = Entry{'c', id, index++};
    max_id_ = std::max(max_id_, num);
  }
}

void PdfBuilder::mark_compressed(std::uint64_t id, std::uint64_t stream, std::uint16_t index) {
  // Writes no bytes, so a test can list an entry whatever the stream really holds; raising max_id_
  // keeps /Size above the number.
  section_[id] = Entry{'c', stream, index};
  max_id_ = std::max(max_id_, id);
}

void PdfBuilder::mark_free(std::uint64_t id, std::uint16_t next_gen) { section_[id] = Entry{'f', 0, next_gen}; }

// Records no entry. Later offsets stay right because they are read from the string's length.
void PdfBuilder::append_raw(std::string_view bytes) { out_ += bytes; }

std::size_t PdfBuilder::finish_table(std::string_view trailer_entries) {
  std::size_t xref = out_.size();
  out_ += "xref\n";
  // A file's first section has to start with object 0, the head of the free list. try_emplace
  // leaves an entry the test has already set for 0. Zero can stand for "no section yet" because
  // the header comes before any section.
  if (last_xref_ == 0) section_.try_emplace(0, Entry{'f', 0, 65535});
  for_each_run(section_, [this](std::uint64_t first, std::uint64_t count, auto it, auto run_end) {
    out_ += fmt::format("{} {}\n", first, count);
    for (; it != run_end; ++it) {
      // Each entry is exactly 20 bytes, the space before the line break included, because readers
      // find entries by multiplication. Anything but 'n' is written as 'f', so compressed members
      // need finish_xref_stream.
      out_ += fmt::format("{:010} {:05} {} \n", it->second.a, it->second.b, it->second.kind == 'n' ? 'n' : 'f');
    }
  });
  std::string prev = last_xref_ ? fmt::format(" /Prev {}", last_xref_) : "";
  // max_id_ is never reset, so /Size covers the numbers of earlier revisions too.
  out_ += fmt::format("trailer\n<< /Size {}{} {} >>\nstartxref\n{}\n%%EOF\n", max_id_ + 1, prev, trailer_entries, xref);
  // The next revision must list only what it changes; older entries are reached through /Prev.
  section_.clear();
  last_xref_ = xref;
  return xref;
}

std::size_t PdfBuilder::finish_xref_stream(std::uint64_t id, std::string_view trailer_entries) {
  std::size_t xref = out_.size();
  max_id_ = std::max(max_id_, id);
  // The stream lists itself, so its entry and max_id_ must be set before the rows and /Size are
  // made.
  section_[id] = Entry{'n', xref, 0};
  if (last_xref_ == 0) section_.try_emplace(0, Entry{'f', 0, 65535});
  std::string rows;
  std::string index;
  for_each_run(section_, [&](std::uint64_t first, std::uint64_t count, auto it, auto run_end) {
    index += fmt::format("{} {} ", first, count);
    for (; it != run_end; ++it) {
      const Entry& e = it->second;
      // Seven bytes a row, high byte first, to match /W [1 4 2]. An 'n' entry at offset 300 with
      // generation 0 becomes 01 00 00 01 2C 00 00. Only the low 32 bits of the offset fit.
      rows += static_cast<char>(e.kind == 'f' ? 0 : e.kind == 'n' ? 1 : 2);
      for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((e.a >> shift) & 0xFF);
      rows += static_cast<char>(e.b >> 8);
      rows += static_cast<char>(e.b & 0xFF);
    }
  });
  std::string prev = last_xref_ ? fmt::format(" /Prev {}", last_xref_) : "";
  out_ += fmt::format("{} 0 obj\n<< /Type /XRef /W [1 4 2] /Index [{}] /Size {}{} {} /Length {} >>\nstream\n", id,
                      index, max_id_ + 1, prev, trailer_entries, rows.size());
  out_ += rows;
  out_ += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
  section_.clear();
  last_xref_ = xref;
  return xref;
}

std::size_t PdfBuilder::offset_of(std::uint64_t id) const {
  auto it = offsets_.find(id);
  // 0 means never written; no object can start there, as the header does.
  return it == offsets_.end() ? 0 : it->second;
}

std::string simple_pdf(int pages) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 3 + i, so two pages give "3 0 R 4 0 R ". Their size is inherited from the
  // page tree.
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
  b.add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages));
  for (int i = 0; i < pages; ++i) b.add(3 + static_cast<std::uint64_t>(i), "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

std::string one_page_pdf(const std::string& content, const std::string& page_extra,
                         const std::function<void(PdfBuilder&)>& more, const std::string& pages_extra,
                         std::string_view font) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_extra + " >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_extra + " >>");
  b.add_stream(4, "", content);
  // With a callback, `font` is ignored and object 5 exists only if the callback adds it.
  if (more) {
    more(b);
  } else {
    b.add(5, font);
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

std::string two_font_pages_pdf(const std::vector<PageSpec>& pages, std::string_view f2_base_font,
                               const std::function<void(PdfBuilder&)>& more, std::string_view trailer_extra) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i takes object 10 + 2i and its content the next odd number: the second page is 12 and 13.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
  b.add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(4, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} >>", f2_base_font));
  // Runs before the pages are added, so a number from 10 on that a page or content also uses would
  // be replaced in the table. Numbers 5 to 9 are free.
  if (more) more(b);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    b.add(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Resources << /Font << /F1 3 0 R "
                                  "/F2 4 0 R >> >> /Contents {} 0 R >>",
                                  pages[i].media_box, 11 + 2 * i));
    b.add_stream(11 + 2 * i, "", pages[i].content);
  }
  // Joined without a separator: text that does not start with a delimiter such as '/' must bring
  // its own space.
  b.finish_table(fmt::format("/Root 1 0 R{}", trailer_extra));
  return b.text();
}

std::string text_pages_pdf(const std::vector<std::string>& contents) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
  b.add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, contents.size()));
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    b.add(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                                  "/Contents {} 0 R >>",
                                  11 + 2 * i));
    b.add_stream(11 + 2 * i, "", contents[i]);
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

engine::Document open_document(std::string_view text) {
  auto doc = engine::Document::open(engine::as_bytes(text));
  // EXPECT rather than ASSERT, which returns void and cannot be used in a function with a result;
  // hence the fallback below.
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().display());
  return doc ? std::move(*doc) : engine::Document::new_document();
}

engine::Object parse_object_text(std::string_view text) {
  engine::Parser p(engine::as_bytes(text));
  auto o = p.parse_object(0);
  EXPECT_TRUE(o) << text;
  return o ? *o : engine::Object();
}

}  // namespace parvela::test
