// Content interpretation speed: a large synthetic page, and every page of
// the corpus files that open. Reports items per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/content/interpreter.h"

namespace {

using namespace parvela::engine;

// About 1.5 MB of paths, colours, state changes and text operators.
std::string synthetic_page() {
  std::string s;
  for (int i = 0; i < 20000; ++i) {
    // Varies the x offset and rectangle width from 0 to 499: round 501 uses 1 for both. Each round
    // closes its own q/Q and BT/ET pairs, so saved states do not pile up over the 20000 rounds.
    const std::string n = std::to_string(i % 500);
    s += "q 1 0 0 1 " + n + " 10.5 cm 0.2 0.4 0.6 rg 0 0 " + n + " 20 re f\n";
    s += "0.5 w [3 2] 0 d 1 0 0 RG 0 0 m 10 10 l 20 0 30 10 40 0 c S Q\n";
    s += "BT /F1 12 Tf 72 700 Td [(Hello) -250 (world)] TJ ET\n";
  }
  return s;
}

void BM_InterpretSynthetic(benchmark::State& state) {
  // Built before the loop so that generating the text is not timed.
  const std::string content = synthetic_page();
  std::size_t items = 0;
  for (auto _ : state) {
    // There is no document and no resource dictionary here, so the font name /F1 has nothing to be
    // looked up in. A new context per iteration keeps one run from reusing another's state.
    InterpreterContext ctx(nullptr, nullptr);
    auto out = interpret_with_default_state(ctx, as_bytes(content));
    items += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_InterpretSynthetic)->Unit(benchmark::kMillisecond);

// `resources` points into the document, so `doc` has to be held beside it. Pages of one file share
// a single Document.
struct CorpusPage {
  std::shared_ptr<const Document> doc;
  Bytes content;
  const Object* resources = nullptr;
};

std::filesystem::path corpus_dir() {
  if (const char* dir = std::getenv("PARVELA_CORPUS")) return dir;
  // Climbs from the source file to the folder that contains the project:
  // /a/b/bench/interpret_bench.cpp gives /a/shared/corpus.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus";
}

// The page's /Resources, inherited from its ancestors when it has none.
const Object* page_resources(const Document& doc, const Object& page) {
  const Object* node = &page;
  // The bound on depth ends the walk in a damaged file whose /Parent links form a loop.
  for (int depth = 0; depth < kMaxInheritanceNodes && node != nullptr; ++depth) {
    // The nearest dictionary wins whole; entries from ancestors are not merged into it.
    if (const Object* res = node->dict_get("Resources")) return &doc.resolve(*res);
    const Object* parent = node->dict_get("Parent");
    node = parent != nullptr ? &doc.resolve(*parent) : nullptr;
  }
  return nullptr;
}

// /Contents may be one stream or an array of them, which are joined in order. A part whose data
// cannot be obtained is left out and the rest kept.
Bytes page_content(const Document& doc, const Object& page) {
  Bytes out;
  const Object* contents = page.dict_get("Contents");
  if (contents == nullptr) return out;
  const Object& value = doc.resolve(*contents);
  auto append = [&](const Object& part) {
    auto data = resolved_stream_data(&doc, part);
    if (data && *data) {
      out.insert(out.end(), (*data)->begin(), (*data)->end());
      // Keeps the last token of one part from running into the first of the next: "q" followed by
      // "Q" would otherwise read as "qQ".
      out.push_back('\n');
    }
  };
  if (const Array* parts = value.as_array()) {
    for (const Object& part : *parts) append(part);
  } else {
    append(value);
  }
  return out;
}

const std::vector<CorpusPage>& corpus_pages() {
  // Filled on the first call and kept, so files are opened and decoded once, before the timed loop
  // starts.
  static const std::vector<CorpusPage> pages = [] {
    std::vector<CorpusPage> out;
    std::error_code ec;
    // With `ec` given, a missing folder yields an empty range instead of an exception, and the
    // benchmark then reports 0 pages.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus_dir(), ec)) {
      if (entry.path().extension() != ".pdf") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto opened = Document::open(bytes);
      if (!opened || opened->is_encrypted()) continue;
      auto doc = std::make_shared<const Document>(std::move(*opened));
      for (const ObjectId id : doc->page_ids()) {
        const Object& page = doc->object(id);
        out.push_back({doc, page_content(*doc, page), page_resources(*doc, page)});
      }
    }
    return out;
  }();
  return pages;
}

void BM_InterpretCorpus(benchmark::State& state) {
  const auto& pages = corpus_pages();
  std::size_t items = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const CorpusPage& page : pages) {
      InterpreterContext ctx(page.doc.get(), page.resources);
      auto out = interpret_with_default_state(ctx, page.content);
      items += out.size();
      bytes += page.content.size();
      benchmark::DoNotOptimize(out);
    }
  }
  // A plain count of distinct pages, unlike `items`, which adds up over all iterations and is
  // divided by time.
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Fixes the run at three passes over the corpus instead of letting the library choose a number.
BENCHMARK(BM_InterpretCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
