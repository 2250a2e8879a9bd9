// Hostile and real-world content through the scanner and the writers: the
// kept fuzz inputs, and every page and form content stream of the public
// corpus with the fonts of its page.
#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/text_edit_fuzz.cpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/document/content.h"
#include "engine/text/text_codecs.h"
#include "engine/document/document.h"
#include "engine/text_edit/text_line_carry.h"
#include "tests/support/test_support.h"

namespace parvela::engine::text_edit {
namespace {

namespace fs = std::filesystem;

// Every input the fuzzer once failed on, and its seeds, still run cleanly.
TEST(TextEditFuzz, FixturesReplay) {
  // The replay count must be above zero, or a run that found no inputs would pass without testing
  // anything.
  EXPECT_GT(test::replay_fuzz_fixtures("text_edit", text_edit_fuzz_one), 0u);
}

// Totals for the whole corpus run, handed by reference through run_file to run_stream. They are
// printed at the end, and only records is also checked.
struct CorpusTally {
  std::size_t files = 0, opened = 0, streams = 0, records = 0, bytes = 0, rewrites = 0, carried = 0;
};

// Keys are the resource names by which content selects a font. A missing Font entry, or one that
// is not a dictionary, gives an empty table, and the stream is still run with it.
PageFontTable fonts_of(const Document& doc, const Object& resources) {
  PageFontTable fonts;
  const Object* entry = resources.dict_get("Font");
  if (entry == nullptr) return fonts;
  if (const Dictionary* d = doc.resolve(*entry).dict_of()) {
    for (const auto& [name, value] : *d) fonts[name.str()] = load_font_info(&doc, value);
  }
  return fonts;
}

// A failed ASSERT leaves only this function, so run_file goes on with the next stream. Such
// assertions also need the void return type.
void run_stream(const Bytes& content, const PageFontTable& fonts, CorpusTally& tally) {
  ++tally.streams;
  tally.bytes += content.size();
  const auto shows = scan_text_shows(content, fonts, "");
  tally.records += shows.size();
  for (const TextShow& s : shows) {
    // A show is a non-empty byte range with an exclusive end, so the last one may end exactly at
    // the content size.
    ASSERT_LT(s.start, s.end);
    ASSERT_LE(s.end, content.size());
  }
  // Text that is not found must leave no trace: the first call reports no rewrite, and the other
  // two return the content byte for byte.
  const std::string missing = "\x01not on this page\x02";
  EXPECT_FALSE(rewrite_text_in_content(content, missing, "x", fonts, "F1", 12, 0, 0, {}, ""));
  EXPECT_EQ(replace_text_in_strings(content, missing, "x"), content);
  EXPECT_EQ(replace_across_shows(content, missing, "x"), content);
  // A real edit of the first text shown, at its place.
  for (const TextShow& s : shows) {
    if (trim_unicode_white_space(s.text).empty()) continue;
    // The edit aims at the show's own font, size and position, with 12 standing in for an unknown
    // size. A refused edit is no failure; it is just not counted.
    if (rewrite_text_in_content(content, s.text, "Edited", fonts, s.font, s.font_size.value_or(12), s.e, s.f, {},
                                "")) {
      ++tally.rewrites;
    }
    if (auto r = rewrite_text_at(content, s.text, "Edited text", fonts, s.font, s.font_size.value_or(12), s.e, s.f,
                                 {}, "", kUnicodeFallbackFont, FollowingText::kFollow)) {
      // Carrying the line rewrites shows, never adds or drops one.
      const Bytes carried = carry_line_after(content, *r, fonts, "");
      EXPECT_EQ(scan_text_shows(carried, fonts, "").size(), scan_text_shows(r->content, fonts, "").size());
      // Counted only when the bytes differ, since carrying may leave the edited content as it was.
      if (carried != r->content) ++tally.carried;
    }
    (void)blank_text_at_point(content, fonts, s.font, 12, s.e, s.f, s.text);
    (void)replace_across_shows(content, s.text, "Edited");
    // Only the first show with visible text is edited, which keeps the work per stream bounded on
    // large files.
    break;
  }
  (void)shift_content_below(content, 400, 14);
}

const Object& resources_of(const Document& doc, const Object& holder) {
  // Static, because the function returns a reference that must outlive the call.
  static const Object kNone;
  const Object* entry = holder.dict_get("Resources");
  return entry ? doc.resolve(*entry) : kNone;
}

// Every page's content streams with the page's fonts, and every form
// XObject of the file with its own.
void run_file(const fs::path& path, CorpusTally& tally) {
  ++tally.files;
  const Bytes bytes = test::read_file(path);
  auto doc = Document::open(bytes);
  // A file that does not open is no failure here; it shows up as the gap between files and opened.
  if (!doc) return;
  ++tally.opened;
  for (const ObjectId& id : doc->page_ids()) {
    const Object* page = doc->object_opt(id);
    const Object* contents = page ? page->dict_get("Contents") : nullptr;
    if (contents == nullptr) continue;
    const PageFontTable fonts = fonts_of(*doc, resources_of(*doc, *page));
    // Contents may be one stream or an array of them. Array parts are run one by one, though a
    // viewer reads them as joined, so a part may begin or end inside a text object. The pointers
    // refer into doc and are used only while it lives.
    std::vector<const Object*> streams;
    const Object& c = doc->resolve(*contents);
    if (const Array* list = c.as_array()) {
      for (const Object& item : *list) streams.push_back(&doc->resolve(item));
    } else {
      streams.push_back(&c);
    }
    for (const Object* s : streams) {
      if (const Stream* stream = s->as_stream()) run_stream(content::decode_stream_data(*doc, *stream), fonts, tally);
    }
  }
  // Going through all objects, not the pages' resources, also reaches forms that no page draws.
  for (const auto& [id, object] : doc->objects) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || object.dict_get_name("Subtype") != "Form") continue;
    run_stream(content::decode_stream_data(*doc, *stream), fonts_of(*doc, resources_of(*doc, object)), tally);
  }
}

TEST(Corpus, TextEditRunsOverEveryContentStream) {
  if (!fs::is_directory(test::corpus_dir())) GTEST_SKIP() << "no corpus at " << test::corpus_dir();
  const test::LogThresholdGuard quiet(std::nullopt);
  const std::vector<fs::path> files = test::corpus_files();
  CorpusTally tally;
  const auto begin = std::chrono::steady_clock::now();
  for (const fs::path& f : files) {
    // The checks in run_stream do not know the file, so the trace adds its path to their failure
    // messages.
    SCOPED_TRACE(f.string());
    run_file(f, tally);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("text edit over the corpus: %zu files (%zu opened), %zu streams, %zu bytes, %zu text shows, "
              "%zu first texts rewritten, %zu lines carried, %.1f s\n",
              tally.files, tally.opened, tally.streams, tally.bytes, tally.records, tally.rewrites, tally.carried,
              seconds);
  // Without this, a corpus in which no text was found would pass.
  EXPECT_GT(tally.records, 0u);
}

}  // namespace
}  // namespace parvela::engine::text_edit
