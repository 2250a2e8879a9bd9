// Page images: the render cache (keys, bound, stale stores), the four
// commands through the dispatch, their errors, and our page against
// pdftoppm's.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/commands/page_images.h"
#include "app/commands/state.h"
#include "app/lib/render_cache.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "platform/base64.h"
#include "tests/app/commands/system_texts.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

class QuietShell final : public Shell {
 public:
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
};

struct Harness {
  AppState state;
  std::shared_ptr<QuietShell> shell = std::make_shared<QuietShell>();
  Runtime runtime;  // after the state, so its threads end first

  Harness() { set_app_handle(state, shell); }

  std::future<Answer> post(std::string name, std::string args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, shell, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future;
  }
  Answer run(std::string name, std::string args) { return post(std::move(name), std::move(args)).get(); }
  Answer render(double dpi, std::uint64_t page = 0) {
    return run("render_page", fmt::format(R"({{"pageIndex":{},"dpi":{}}})", page, dpi));
  }
};

// A page with a filled box, a stroked line and a line of Helvetica; a
// Letter page by default, smaller where the size does not matter (renders
// at 300 dpi are slow enough to notice).
std::string drawn_pdf(int width = 612, int height = 792) {
  const std::string content =
      "0 0 1 rg 72 72 200 300 re f\n"
      "1 0 0 RG 4 w 300 400 m 550 700 l S\n"
      "BT /F1 24 Tf 72 700 Td (Page images 0123) Tj ET\n";
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3,
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    width, height));
  b.add_stream(4, "", content);
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// The JSON string of an answer, without its quotes (base64 has no escapes).
// The arguments of save_page_as_png for page 1, the path written as JSON.
std::string save_args(const std::filesystem::path& path) {
  return json::Value::object({{"pageIndex", 0}, {"savePath", path.string()}}).dump();
}

std::string unquote(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  if (a.text.size() < 2 || a.text.front() != '"') return {};
  return a.text.substr(1, a.text.size() - 2);
}

engine::Bytes base64_decode(std::string_view text) {
  auto bytes = platform::base64_decode(text);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? engine::Bytes(bytes->begin(), bytes->end()) : engine::Bytes{};
}

// The cache keeps PNG bytes and the commands answer them as base64: an
// entry as the text a command answers with it.
std::optional<std::string> cached_text(const Shared<RenderCache>& cache, const RenderKey& key) {
  auto bytes = cache->lock()->find(key);
  if (!bytes) return std::nullopt;
  return platform::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
}

// An answer's bytes as text, for answers that carry a stored marker.
std::string answered_bytes(const Answer& a) {
  const engine::Bytes bytes = base64_decode(unquote(a));
  return std::string(bytes.begin(), bytes.end());
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  engine::Bytes rgb;
};

std::uint32_t be32(const engine::Bytes& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}

// Our PNGs: 8-bit RGBA, rows filtered with filter 0.
Image read_png(const engine::Bytes& png) {
  Image img;
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return img;
  engine::Bytes idat;
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    const std::uint32_t n = be32(png, pos);
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    if (pos + 12 + n > png.size()) return {};
    if (type == "IHDR") {
      img.width = be32(png, pos + 8);
      img.height = be32(png, pos + 12);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n));
    }
    pos += 12 + n;
  }
  auto raw = engine::flate_decode(idat);
  if (!raw) return {};
  const std::size_t stride = std::size_t{img.width} * 4 + 1;
  if (raw->size() < stride * img.height) return {};
  for (std::size_t y = 0; y < img.height; ++y) {
    for (std::size_t x = 0; x < img.width; ++x) {
      for (std::size_t k = 0; k < 3; ++k) img.rgb.push_back((*raw)[y * stride + 1 + x * 4 + k]);
    }
  }
  return img;
}

// Binary PPM as pdftoppm writes it: "P6\nW H\n255\n" then the pixels.
Image read_ppm(const engine::Bytes& ppm) {
  Image img;
  const std::string text(ppm.begin(), ppm.end());
  unsigned w = 0, h = 0, max = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &w, &h, &max, &consumed) != 3 || max != 255) return img;
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  if (ppm.size() < start + std::size_t{w} * h * 3) return img;
  img.width = w;
  img.height = h;
  img.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
  img.rgb.resize(std::size_t{w} * h * 3);
  return img;
}

double psnr(const Image& a, const Image& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = double(a.rgb[i]) - double(b.rgb[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.rgb.size()) / se);
}

TEST(RenderCache, DpiTenthsRoundsHalvesAwayAndClamps) {
  struct Case {
    double dpi;
    std::uint32_t want;
  };
  const Case kCases[] = {
      {150, 1500},
      {149.96, 1500},
      {150.04, 1500},
      {72, 720},
      {0.25, 3},  // 2.5 rounds away from zero
      {0.04, 0},
      {0, 0},
      {-5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {429496729.5, 4294967295u},
      {1e300, 4294967295u},
  };
  for (const auto& [dpi, want] : kCases) {
    SCOPED_TRACE(dpi);
    EXPECT_EQ(dpi_tenths(dpi), want);
  }
}

TEST(RenderCache, EvictsTheLeastRecentlyUsedBeyondItsBudget) {
  RenderCache cache(10);
  const RenderKey a{0, 1500}, b{1, 1500}, c{2, 1500}, d{3, 1500};
  EXPECT_TRUE(cache.store(a, "aaaa", cache.generation()));
  EXPECT_TRUE(cache.store(b, "bbbb", cache.generation()));
  EXPECT_EQ(cache.find(a), "aaaa");  // a is now more recent than b
  EXPECT_TRUE(cache.store(c, "cccc", cache.generation()));
  EXPECT_FALSE(cache.find(b));
  EXPECT_EQ(cache.find(a), "aaaa");
  EXPECT_EQ(cache.find(c), "cccc");
  EXPECT_EQ(cache.bytes(), 8u);
  // A replacement counts its new size only.
  EXPECT_TRUE(cache.store(a, "aa", cache.generation()));
  EXPECT_EQ(cache.bytes(), 6u);
  EXPECT_EQ(cache.size(), 2u);
  // Text larger than the whole budget is not kept, and evicts nothing.
  EXPECT_FALSE(cache.store(d, "ddddddddddd", cache.generation()));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(RenderCache, RefusesAStoreFromBeforeAnEmptying) {
  RenderCache cache;
  const std::uint64_t before = cache.generation();
  cache.clear();
  EXPECT_FALSE(cache.store({0, 720}, "old page", before));
  EXPECT_TRUE(cache.empty());
  EXPECT_TRUE(cache.store({0, 720}, "new page", cache.generation()));
}

TEST(PageImages, RepeatsAreAnsweredFromTheCache) {
  Harness h;
  *h.state.document->lock() = test::open_document(drawn_pdf(144, 216));
  const std::string first = unquote(h.render(150));
  const Image img = read_png(base64_decode(first));
  EXPECT_EQ(img.width, 300u);
  EXPECT_EQ(img.height, 450u);
  EXPECT_EQ(cached_text(h.state.render_cache, {0, 1500}), first);

  // Swap the stored text for a marker: an answer carrying it came from the
  // cache, not from another render.
  {
    auto cache = h.state.render_cache->lock();
    cache->store({0, 1500}, "cached-1500", cache->generation());
  }
  for (double dpi : {150.0, 149.96, 150.04}) {
    SCOPED_TRACE(dpi);
    EXPECT_EQ(answered_bytes(h.render(dpi)), "cached-1500");
  }

  // A thumbnail is the page at 72 dpi drawn without supersampling, kept
  // apart from the main view's page at 72 dpi.
  const std::string at72 = unquote(h.render(72));
  const std::string thumb = unquote(h.run("render_thumbnail", R"({"pageIndex":0})"));
  EXPECT_EQ(read_png(base64_decode(thumb)).width, 144u);
  EXPECT_EQ((cached_text(h.state.render_cache, {0, 720, true})), thumb);
  EXPECT_EQ(cached_text(h.state.render_cache, {0, 720}), at72);
  {
    auto cache = h.state.render_cache->lock();
    cache->store({0, 720, true}, "cached-thumb", cache->generation());
  }
  EXPECT_EQ(answered_bytes(h.run("render_thumbnail", R"({"pageIndex":0})")), "cached-thumb");
  EXPECT_EQ(unquote(h.render(72)), at72);
}

TEST(PageImages, AThumbnailIsAnsweredWhileTheMainViewRenders) {
  Harness h;
  *h.state.document->lock() = test::open_document(drawn_pdf(144, 216));
  // A slow main view: every task and blocking thread is taken until the
  // gate opens, and the document is held for reading, as a long render
  // holds it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  constexpr int kMoreThanAPool = 16;
  for (int i = 0; i < kMoreThanAPool; ++i) {
    h.runtime.tasks().post([opened] { opened.wait(); });
    h.runtime.blocking().post([opened] { opened.wait(); });
  }
  std::optional<Locked<std::optional<engine::Document>>::ReadGuard> rendering(h.state.document->read());
  std::future<Answer> page = h.post("render_page", R"({"pageIndex":0,"dpi":100})");
  std::future<Answer> thumb = h.post("render_thumbnail", R"({"pageIndex":0})");

  // Bounded so that a thumbnail stuck behind the gate fails the test rather
  // than hanging it; the gate only opens after this answer.
  const bool answered = thumb.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool page_waiting = page.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  rendering.reset();
  gate.set_value();
  ASSERT_TRUE(answered) << "the thumbnail waited for the main view";
  EXPECT_TRUE(page_waiting);
  EXPECT_EQ(read_png(base64_decode(unquote(thumb.get()))).width, 144u);
  EXPECT_EQ(read_png(base64_decode(unquote(page.get()))).width, 200u);
}

TEST(PageImages, FailuresAnswerTheirTextsAndCacheNothing) {
  struct Case {
    const char* command;
    std::string args;
    std::string want;  // a prefix for argument errors
  };
  Harness h;
  // An absolute path by the rules of the system the test runs on.
  const std::filesystem::path nowhere = test::running_on_linux() ? "/nonexistent/x.png" : "C:\\nonexistent\\x.png";
  const Case kWithout[] = {
      {"render_page", R"({"pageIndex":0,"dpi":150})", "No document open"},
      {"render_thumbnail", R"({"pageIndex":0})", "No document open"},
      {"save_page_as_png", save_args(nowhere), "No document open"},
      {"render_compare_page", R"({"pageIndex":0,"dpi":150})", "No comparison document open"},
  };
  for (const auto& [command, args, want] : kWithout) {
    SCOPED_TRACE(command);
    Answer a = h.run(command, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, want);
  }

  *h.state.document->lock() = test::open_document(test::simple_pdf(1));
  const Case kWith[] = {
      {"render_compare_page", R"({"pageIndex":0,"dpi":150})", "No comparison document open"},
      {"render_page", R"({"pageIndex":0,"dpi":0})", "Page has zero dimensions"},
      {"render_page", R"({"pageIndex":0,"dpi":-20.5})", "Page has zero dimensions"},
      {"render_page", R"({"pageIndex":7,"dpi":150})", "Invalid page index: 7 (document has 1 pages)"},
      {"render_thumbnail", R"({"pageIndex":1})", "Invalid page index: 1 (document has 1 pages)"},
      {"render_page", R"({"pageIndex":0,"dpi":100000})", "Page render of"},
      {"render_page", R"({"pageIndex":-1,"dpi":150})", "invalid args `pageIndex` for command `render_page`"},
      {"render_page", R"({"pageIndex":1.5,"dpi":150})", "invalid args `pageIndex` for command `render_page`"},
      {"render_page", R"({"pageIndex":0,"dpi":"150"})", "invalid args `dpi` for command `render_page`"},
      {"render_page", R"({"pageIndex":0})", "invalid args `dpi` for command `render_page`"},
      {"save_page_as_png", R"({"pageIndex":0})", "invalid args `savePath` for command `save_page_as_png`"},
  };
  for (const auto& [command, args, want] : kWith) {
    SCOPED_TRACE(args);
    Answer a = h.run(command, args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with(want)) << a.text;
  }
  EXPECT_TRUE(h.state.render_cache->lock()->empty());
  EXPECT_TRUE(h.state.compare_render_cache->lock()->empty());
}

TEST(PageImages, ComparisonPagesUseTheirOwnDocumentAndCache) {
  Harness h;
  *h.state.document->lock() = test::open_document(test::simple_pdf(1));
  *h.state.compare_document->lock() = test::open_document(drawn_pdf(144, 216));
  const std::string compared = unquote(h.run("render_compare_page", R"({"pageIndex":0,"dpi":72})"));
  EXPECT_EQ(cached_text(h.state.compare_render_cache, {0, 720}), compared);
  EXPECT_TRUE(h.state.render_cache->lock()->empty());
  // The active document's blank page is another image.
  EXPECT_NE(unquote(h.render(72)), compared);
}

TEST(PageImages, SavePageAsPngReplacesTheFileWholeAndLeavesNothingOnFailure) {
  Harness h;
  test::TempDir dir("page-images-save");
  *h.state.document->lock() = test::open_document(drawn_pdf(144, 216));

  const auto missing = dir.path() / "no-such-folder" / "page.png";
  Answer failed = h.run("save_page_as_png", save_args(missing));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, system_texts::not_found(true));
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

  const auto path = dir.path() / "page.png";
  test::write_file(path, std::string(100, 'x'));
  const std::string args = save_args(path);
  for (int round = 0; round < 2; ++round) {
    Answer saved = h.run("save_page_as_png", args);
    ASSERT_TRUE(saved.ok) << saved.text;
    const engine::Bytes written = test::read_file(path);
    EXPECT_EQ(saved.text, std::to_string(written.size()));
    const Image img = read_png(written);
    EXPECT_EQ(img.width, 600u);
    EXPECT_EQ(img.height, 900u);
  }
  // No temporary file is left beside it, and the viewer's cache is untouched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(h.state.render_cache->lock()->empty());
}

// The image resource, waited for.
CommandResult<std::string> resource(Harness& h, PageImageRequest request) {
  std::promise<CommandResult<std::string>> promise;
  auto future = promise.get_future();
  page_image_png(h.state, h.runtime, std::move(request),
                 [&promise](CommandResult<std::string> r) { promise.set_value(std::move(r)); });
  return future.get();
}

TEST(PageImages, TheResourceServesTheCommandsBytesFromTheOneCache) {
  Harness h;
  *h.state.document->lock() = test::open_document(drawn_pdf(144, 216));
  *h.state.active_tab.lock() = "tab-1";
  // Rendered by the resource first: the command answers the same bytes
  // from the cache, and a thumbnail is its own entry.
  auto png = resource(h, {"tab-1", 0, 150, false});
  ASSERT_TRUE(png.has_value()) << png.error().message;
  EXPECT_EQ(read_png(engine::Bytes(png->begin(), png->end())).width, 300u);
  EXPECT_EQ(h.state.render_cache->lock()->find({0, 1500}), *png);
  EXPECT_EQ(answered_bytes(h.render(150)), *png);
  auto thumb = resource(h, {"", 0, 0, true});
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(answered_bytes(h.run("render_thumbnail", R"({"pageIndex":0})")), *thumb);
  EXPECT_EQ(h.state.render_cache->lock()->size(), 2u);

  // An edit starts a new generation: what was kept before it is not served.
  {
    auto cache = h.state.render_cache->lock();
    cache->store({0, 1500}, "before-edit", cache->generation());
  }
  ASSERT_TRUE(h.run("set_metadata", R"({"key":"Title","value":"Edited"})").ok);
  auto after = resource(h, {"tab-1", 0, 150, false});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, *png);

  // Failures carry the commands' texts; nothing is kept for them.
  struct Case {
    PageImageRequest request;
    ErrorCode code;
    std::string text;
  };
  const Case kCases[] = {
      {{"tab-2", 0, 150, false}, ErrorCode::kNotFound, "Tab tab-2 is not on view"},
      {{"tab-1", 5, 150, false}, ErrorCode::kInvalidArgument, "Invalid page index: 5 (document has 1 pages)"},
      {{"tab-1", 0, 0, false}, ErrorCode::kError, "Page has zero dimensions"},
  };
  for (const auto& [request, code, text] : kCases) {
    SCOPED_TRACE(text);
    auto failed = resource(h, request);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, text);
    EXPECT_EQ(failed.error().code, code);
  }
  EXPECT_EQ(h.state.render_cache->lock()->size(), 1u);
  *h.state.document->lock() = std::nullopt;
  h.state.render_cache->lock()->clear();
  auto none = resource(h, {"", 0, 150, false});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "No document open");
}

TEST(PageImages, ResourceQueriesAreReadStrictly) {
  struct Case {
    std::string_view query;
    std::optional<PageImageRequest> want;
  };
  const Case kCases[] = {
      {"tab=tab-3&page=2&dpi=112.5&kind=page&v=ab.4&token=x", PageImageRequest{"tab-3", 2, 112.5, false}},
      {"page=0&kind=thumbnail", PageImageRequest{"", 0, kThumbnailDpi, true}},
      {"tab=a%20b%2Bc&page=1&dpi=150", PageImageRequest{"a b+c", 1, 150, false}},
      {"page=1", std::nullopt},
      {"dpi=150", std::nullopt},
      {"page=-1&dpi=150", std::nullopt},
      {"page=1x&dpi=150", std::nullopt},
      {"page=1&dpi=nan", std::nullopt},
      {"page=1&dpi=150&kind=poster", std::nullopt},
      {"tab=%4&page=1&dpi=150", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [query, want] : kCases) {
    SCOPED_TRACE(query);
    auto got = parse_page_image_query(query);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().code, ErrorCode::kInvalidArgument);
      continue;
    }
    EXPECT_EQ(got->tab, want->tab);
    EXPECT_EQ(got->page_index, want->page_index);
    EXPECT_EQ(got->dpi, want->dpi);
    EXPECT_EQ(got->thumbnail, want->thumbnail);
  }
}

TEST(PageImages, AnEditMakesThePageRenderAgain) {
  Harness h;
  *h.state.document->lock() = test::open_document(drawn_pdf(144, 216));
  ASSERT_TRUE(h.render(100).ok);
  {
    auto cache = h.state.render_cache->lock();
    cache->store({0, 1000}, "before-edit", cache->generation());
  }
  ASSERT_TRUE(h.run("set_metadata", R"({"key":"Title","value":"Edited"})").ok);
  const std::string after = unquote(h.render(100));
  EXPECT_NE(after, "before-edit");
  EXPECT_EQ(read_png(base64_decode(after)).width, 200u);
}

TEST(PageImages, ARenderOverlappingAnEmptyingDoesNotStoreTheOldPage) {
  AppState state;
  *state.document->lock() = test::open_document(test::simple_pdf(1));
  RenderJob job{state.document, state.render_cache, 0, 72};
  // The emptying comes while the page is being drawn, as an edit's first
  // emptying does while it waits for the document.
  auto stale = render_page_task(job, [&] { state.render_cache->lock()->clear(); });
  ASSERT_TRUE(stale.has_value()) << stale.error().message;
  EXPECT_TRUE(state.render_cache->lock()->empty());

  auto fresh = render_page_task(job);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(state.render_cache->lock()->find({0, 720}), *fresh);
  EXPECT_EQ(*fresh, *stale);
}

// A request whose tab left the view while it waited for a thread draws
// nothing: the slot holds another tab's document by then.
TEST(PageImages, ARequestWhoseTabLeftTheViewDrawsNothing) {
  AppState state;
  *state.document->lock() = test::open_document(test::simple_pdf(1));
  RenderJob job{state.document, state.render_cache, 0, 72};
  job.refused = [] { return std::optional<std::string>("Tab tab-1 is not on view"); };
  auto refused = render_page_task(job);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::kNotFound);
  EXPECT_EQ(refused.error().message, "Tab tab-1 is not on view");
  EXPECT_TRUE(state.render_cache->lock()->empty());
}

// A second request for the page being drawn waits for that render and gets
// its bytes; once the cache has been emptied, a request draws the page anew.
TEST(PageImages, ThePageBeingDrawnIsNotDrawnAgainBesideIt) {
  AppState state;
  *state.document->lock() = test::open_document(test::simple_pdf(1));
  RenderJob job{state.document, state.render_cache, 0, 72};
  std::promise<void> drawing;
  std::promise<void> release;
  auto held = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return render_page_task(job, [&] {
      drawing.set_value();
      held.wait();
    });
  });
  drawing.get_future().wait();
  int second_stores = 0;
  auto second = std::async(std::launch::async, [&] { return render_page_task(job, [&] { ++second_stores; }); });
  // The second is waiting on the first, which has not ended.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(second_stores, 0);

  int after_emptying = 0;
  std::promise<void> drawing_again;
  std::promise<void> release_again;
  auto held_again = release_again.get_future().share();
  auto third = std::async(std::launch::async, [&] {
    return render_page_task(job, [&] {
      drawing_again.set_value();
      held_again.wait();
    });
  });
  drawing_again.get_future().wait();
  state.render_cache->lock()->clear();
  auto fourth = render_page_task(job, [&] { ++after_emptying; });
  release_again.set_value();
  ASSERT_TRUE(third.get().has_value() && fourth.has_value());
  EXPECT_EQ(after_emptying, 1);
}

TEST(PageImages, ALetterPageAt150DpiMatchesPdftoppm) {
  const std::string pdf = drawn_pdf();
  Harness h;
  *h.state.document->lock() = test::open_document(pdf);
  const Image ours = read_png(base64_decode(unquote(h.render(150))));
  EXPECT_EQ(ours.width, 1275u);
  EXPECT_EQ(ours.height, 1650u);

  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  test::TempDir dir("page-images-pdftoppm");
  test::write_file(dir.path() / "drawn.pdf", pdf);
  auto run = test::run_command(fmt::format("pdftoppm -r 150 -f 1 -l 1 -singlefile {} {}",
                                           test::shell_quote((dir.path() / "drawn.pdf").string()),
                                           test::shell_quote((dir.path() / "theirs").string())));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Image theirs = read_ppm(test::read_file(dir.path() / "theirs.ppm"));

  ASSERT_EQ(ours.width, theirs.width);
  ASSERT_EQ(ours.height, theirs.height);
  const double db = psnr(ours, theirs);
  RecordProperty("psnr_db", fmt::format("{:.2f}", db));
  EXPECT_GE(db, 25.0);
}

}  // namespace
}  // namespace parvela::app
