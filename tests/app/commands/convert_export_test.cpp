// The export commands through the dispatch: what they refuse, what they
// write, that the open document is left as it was, and that pending
// redaction marks never reach the exported file.
#include "app/commands/convert_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "engine/convert/package/ooxml.h"
#include "tests/app/commands/system_texts.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

struct Harness {
  AppState state;
  Runtime runtime;  // after the state, so its threads end first

  Answer run(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future.get();
  }
};

constexpr const char* kCommands[] = {"convert_to_docx", "convert_to_xlsx", "convert_to_pptx", "convert_to_html",
                                     "convert_to_json", "convert_to_csv",  "convert_to_ofd",  "convert_to_rtf",
                                     "convert_to_txt",  "convert_to_markdown"};

// Three pages, each with two table rows naming the page; page 1 also shows
// the word SECRET (object 20 is its content).
std::string three_pages() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 3 0 R >> >> >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < 3; ++i) {
    b.add(10 + i, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", 20 + i));
    std::string content = fmt::format(
        "BT /F1 12 Tf 72 700 Td (Name{0}) Tj ET BT /F1 12 Tf 300 700 Td (Value{0}) Tj ET "
        "BT /F1 12 Tf 72 680 Td (Row{0}) Tj ET BT /F1 12 Tf 300 680 Td (42) Tj ET",
        i + 1);
    if (i == 0) content += " BT /F1 12 Tf 72 600 Td (SECRET) Tj ET BT /F1 12 Tf 200 600 Td (public) Tj ET";
    b.add_stream(20 + i, "", content);
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// A path as a JSON string, quotes included.
std::string json_path(const std::filesystem::path& p) { return json::Value(p.string()).dump(); }

std::string path_args(const std::filesystem::path& p, std::string extra = "") {
  return fmt::format(R"({{{}"savePath":{}}})", extra, json_path(p));
}

// Opens the three-page document and makes one edit, so there is history and
// a dirty flag to keep.
void open_edited(Harness& h, const test::TempDir& dir) {
  test::write_file(dir.path() / "in.pdf", three_pages());
  ASSERT_TRUE(h.run("open_pdf", fmt::format(R"({{"path":{}}})", json_path(dir.path() / "in.pdf"))).ok);
  ASSERT_TRUE(h.run("set_metadata", R"({"key":"Title","value":"Edited"})").ok);
}

struct DocumentMarks {
  std::size_t undo = 0;
  bool dirty = false;
  std::string tabs;
  bool operator==(const DocumentMarks&) const = default;
};

DocumentMarks marks_of(Harness& h) {
  return {h.state.undo_stack->lock()->size(), h.state.dirty->load(), h.run("get_tabs").text};
}

std::string zip_part(const std::filesystem::path& file, std::string_view name) {
  const engine::Bytes bytes = test::read_file(file);
  auto archive = engine::convert::ZipArchive::open(bytes);
  if (!archive) return {};
  auto data = archive->read_file(name);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

TEST(ExportCommands, WithoutADocumentNothingIsWritten) {
  test::TempDir dir("export-none");
  Harness h;
  for (const char* name : kCommands) {
    SCOPED_TRACE(name);
    Answer a = h.run(name, path_args(dir.path() / "out"));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "No document open");
  }
  Answer tables = h.run("export_page_tables", path_args(dir.path() / "out", R"("pageIndex":0,)"));
  EXPECT_EQ(tables.text, "No document open");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each export answers the size of the file it wrote and leaves history,
// dirty flag and tabs as they were.
TEST(ExportCommands, WriteTheFileAndLeaveTheDocumentAlone) {
  test::TempDir dir("export-all");
  Harness h;
  open_edited(h, dir);
  const DocumentMarks before = marks_of(h);
  ASSERT_GT(before.undo, 0u);
  ASSERT_TRUE(before.dirty);
  for (const char* name : kCommands) {
    SCOPED_TRACE(name);
    const auto out = dir.path() / (std::string(name) + ".out");
    Answer a = h.run(name, path_args(out));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, std::to_string(std::filesystem::file_size(out)));
    EXPECT_GT(std::filesystem::file_size(out), 0u);
    EXPECT_EQ(marks_of(h), before);
  }
}

TEST(ExportCommands, PageTablesWriteOneSheetNamedAfterThePage) {
  test::TempDir dir("export-tables");
  Harness h;
  open_edited(h, dir);
  const auto out = dir.path() / "tables.xlsx";
  Answer past = h.run("export_page_tables", path_args(out, R"("pageIndex":3,)"));
  EXPECT_EQ(past.text, "Page index out of range");
  EXPECT_FALSE(std::filesystem::exists(out));

  Answer a = h.run("export_page_tables", path_args(out, R"("pageIndex":2,)"));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, std::to_string(std::filesystem::file_size(out)));
  const std::string workbook = zip_part(out, "xl/workbook.xml");
  std::regex sheet("<sheet name=\"([^\"]+)\"");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), sheet); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  EXPECT_EQ(names, std::vector<std::string>{"Page 3"});
  const std::string strings = zip_part(out, "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("Name3"), std::string::npos) << strings;
  EXPECT_EQ(strings.find("Name1"), std::string::npos);
}

TEST(ExportCommands, FailedWritesCreateNothingAndKeepTheOldFile) {
  test::TempDir dir("export-io");
  Harness h;
  open_edited(h, dir);
  Answer missing = h.run("convert_to_html", path_args(dir.path() / "missing" / "out.html"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, system_texts::not_found(true));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

  // A name so long that the temporary file beside it cannot be named: the
  // write fails whoever runs the test, and the old file must survive it.
  const auto old_file = dir.path() / std::string(250, 'o');
  test::write_file(old_file, std::string_view("old bytes"));
  Answer failed = h.run("convert_to_pptx", path_args(old_file));
  EXPECT_FALSE(failed.ok);
  // In the system's words, which Wine and Windows choose differently.
  if (test::running_on_linux()) {
    EXPECT_EQ(failed.text, "File name too long");
  } else {
    EXPECT_FALSE(failed.text.empty());
  }
  const engine::Bytes kept = test::read_file(old_file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old bytes");
}

TEST(ExportCommands, ArgumentsAreCheckedBeforeTheBody) {
  test::TempDir dir("export-args");
  Harness h;
  open_edited(h, dir);
  const std::string out = (dir.path() / "t.xlsx").string();
  struct Case {
    std::string name, args, want_end;
  };
  const Case cases[] = {
      {"convert_to_html", fmt::format(R"({{"save_path":{}}})", json_path(out)), "missing required key savePath"},
      {"export_page_tables", fmt::format(R"({{"pageIndex":-1,"savePath":{}}})", json_path(out)), ""},
      {"export_page_tables", fmt::format(R"({{"pageIndex":1.5,"savePath":{}}})", json_path(out)), ""},
      {"convert_to_html", R"({"savePath":"relative.html"})", "the path must be absolute: relative.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Answer a = h.run(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("invalid args `")) << a.text;
    EXPECT_TRUE(a.text.ends_with(c.want_end)) << a.text;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Stand-in redaction services mark the word SECRET; applying them takes it
// out of page 1's content. The export must not show it, and the mark must
// still be pending afterwards.
TEST(ExportCommands, PendingRedactionsDoNotLeakIntoExports) {
  test::TempDir dir("export-redacted");
  Harness h;
  auto pending = [](const engine::Document& doc) -> std::uint64_t {
    auto it = doc.objects.find(engine::ObjectId{20, 0});
    const engine::Stream* content = it != doc.objects.end() ? it->second.as_stream() : nullptr;
    if (!content) return 0;
    const engine::HeldBytes data = content->data.read();
    return std::string(data.begin(), data.end()).find("SECRET") != std::string::npos ? 1 : 0;
  };
  h.state.services.pending_redaction_count = pending;
  h.state.services.apply_all_redactions = [](engine::Document& doc) -> engine::Result<std::uint64_t> {
    PV_CHECK(doc.set_stream_data(20, 0, test::to_bytes("BT /F1 12 Tf 200 600 Td (public) Tj ET")));
    return std::uint64_t{1};
  };
  open_edited(h, dir);
  const DocumentMarks before = marks_of(h);
  const auto out = dir.path() / "out.html";
  Answer a = h.run("convert_to_html", path_args(out));
  ASSERT_TRUE(a.ok) << a.text;
  const engine::Bytes html = test::read_file(out);
  const std::string text(html.begin(), html.end());
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_NE(text.find(">public<br></div>"), std::string::npos) << text;
  {
    auto doc = h.state.document->lock();
    ASSERT_TRUE(*doc);
    EXPECT_EQ(pending(**doc), 1u);
  }
  EXPECT_EQ(marks_of(h), before);
}

}  // namespace
}  // namespace parvela::app
