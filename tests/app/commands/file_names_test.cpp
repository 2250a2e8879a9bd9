// File names in any script: documents whose names mix Latin accents,
// Cyrillic, Greek, Hangul and Chinese, in a folder named the same way, open,
// take an edit and save through the command layer, both over themselves and
// under a new name, and their paths come back as the same UTF-8 text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "platform/system/files.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

struct Harness {
  AppState state;
  Runtime runtime;  // after the state, so its threads end first

  json::Value run(std::string name, const json::Value& args = json::Value::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), args.dump(), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    const Answer answer = future.get();
    EXPECT_TRUE(answer.ok) << answer.text;
    auto parsed = json::Value::parse(answer.text);
    return parsed ? *parsed : json::Value();
  }
};

json::Value path_args(const fs::path& path) {
  return json::Value::object({{"path", json::Value(platform::utf8_path(path))}});
}

TEST(FileNames, NamesInAnyScriptOpenTakeAnEditAndSave) {
  test::TempDir dir("file-names");
  const fs::path folder = dir.path() / platform::path_from_utf8("dossier-папка-資料");
  fs::create_directories(folder);
  for (const std::string name : {"résumé-тест.pdf", "文書 ñandú.pdf", "Ελληνικά-한국어-façade.pdf"}) {
    SCOPED_TRACE(name);
    const fs::path source = folder / platform::path_from_utf8(name);
    const fs::path copy = folder / platform::path_from_utf8("копия-" + name);
    {
      std::ofstream out(source, std::ios::binary);
      out << test::simple_pdf(2);
    }
    {
      Harness h;
      h.run("open_pdf", path_args(source));
      const json::Value tabs = h.run("get_tabs");
      ASSERT_TRUE(tabs.is_array() && tabs.as_array()->size() == 1) << tabs.dump();
      const json::Value& tab = tabs.as_array()->front();
      EXPECT_EQ(tab.find("file_path")->string_or(), platform::utf8_path(source));

      // Saved over itself, then under a new name with one more edit.
      h.run("rotate_page", json::Value::object({{"pageIndex", json::Value(0)}, {"angle", json::Value(90)}}));
      h.run("save_pdf_and_wait");
      h.run("add_bookmark", json::Value::object({{"title", json::Value("глава " + name)}, {"pageIndex", json::Value(1)}}));
      h.run("save_pdf_and_wait", path_args(copy));
    }
    ASSERT_TRUE(fs::is_regular_file(copy));
    for (const fs::path& saved : {source, copy}) {
      Harness h;
      h.run("open_pdf", path_args(saved));
      const json::Value page = h.run("get_page_info", json::Value::object({{"pageIndex", json::Value(0)}}));
      EXPECT_EQ(page.find("rotation")->dump(), "90") << platform::utf8_path(saved);
      const json::Value marks = h.run("get_bookmarks");
      EXPECT_EQ(marks.dump().find("глава") != std::string::npos, saved == copy) << marks.dump();
    }
  }
}

}  // namespace
}  // namespace parvela::app
