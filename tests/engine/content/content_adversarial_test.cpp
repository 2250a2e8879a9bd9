// Hostile content through the lexer and every reader built on it. Each
// reader must stay linear in the size of the stream: these inputs made
// earlier scanners rescan the rest of the stream per construct. CTest runs
// this suite with a time limit of its own (tests/CMakeLists.txt), so a
// quadratic reader fails by timing out; the checks here bound the work
// each reader reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/annotations/forms.h"
#include "engine/content/content_ops.h"
#include "engine/content/content_tokenizer.h"
#include "engine/content/interpreter.h"
#include "engine/text/content_services.h"
#include "engine/text/text_edit_utils.h"
#include "engine/text_edit/text_show_scanner.h"
#include "engine/text_edit/text_string_rewrite.h"

namespace parvela::engine {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Hostile {
  const char* what;
  std::string content;
};

std::vector<Hostile> hostile_streams() {
  constexpr std::size_t kMany = 100'000;
  return {
      {"unbalanced dictionaries", repeat("<<", kMany) + " (a) Tj"},
      {"unbalanced dictionaries with keys", repeat("<< /A ", kMany)},
      {"unbalanced arrays", repeat("[", kMany) + " (a) Tj"},
      {"unbalanced arrays with strings", repeat("[(a) ", kMany)},
      {"nested arrays past the limit", repeat("[", kMany) + "(a)" + repeat("]", kMany) + " TJ (b) Tj"},
      {"unterminated string", "(" + repeat("a\\)b", kMany)},
      {"nested unterminated strings", repeat("(", kMany)},
      {"unterminated hex string", "<" + repeat("41 ", kMany)},
      {"inline images without ID", repeat("BI /W 1 ", kMany)},
      {"inline image without EI", "BI /W 1 /H 1 ID " + repeat("EIx ", kMany)},
      {"operands without operator", repeat("1 /N (s) ", kMany)},
      {"quotes without strings", repeat("1 2 \" ' ", kMany)},
      {"shows and moves", repeat("1 0 0 1 5 5 cm /F1 12 Tf 0 -14 Td (a) ' 1 2 (b) \" [(c) 5 (d)] TJ ", kMany / 4)},
      {"white space and NUL", repeat(std::string_view("\0\t\n\f\r ", 6), kMany)},
  };
}

TEST(ContentAdversarial, LexerAndReadersStayLinear) {
  for (const Hostile& h : hostile_streams()) {
    SCOPED_TRACE(h.what);
    const ByteSpan content = as_bytes(h.content);
    const std::size_t n = content.size();

    // Tokens never overlap, so they can be no more than the bytes and
    // their ranges cover each byte at most once.
    std::size_t tokens = 0;
    std::size_t covered = 0;
    std::size_t last_end = 0;
    ContentLexer lexer(content);
    ContentToken token;
    while (lexer.next(token)) {
      ++tokens;
      ASSERT_LE(last_end, token.start);
      ASSERT_LE(token.start, token.end);
      ASSERT_LE(token.end, n);
      covered += token.end - token.start;
      last_end = token.end;
    }
    EXPECT_LE(tokens, n);
    EXPECT_LE(covered, n);

    InterpreterContext context(nullptr, nullptr);
    const auto items = interpret_with_default_state(context, content);
    EXPECT_LE(context.budget->operators, n);
    EXPECT_LE(items.size(), n);

    const auto ops = parse_all_content_ops(content);
    EXPECT_LE(ops.size(), n);
    for (std::size_t i = 1; i < ops.size(); ++i) ASSERT_LE(ops[i - 1].end, ops[i].start);

    EXPECT_LE(xobject_names_drawn(content).size(), n);
    (void)last_font_selection(content);
    EXPECT_LE(expand_quote_operators(content).size(), 8 * n);

    const auto shows = text_edit::scan_text_shows(content, {}, "F1");
    EXPECT_LE(shows.size(), n);
    EXPECT_LE(shift_content_below(content, 10, 3).size(), 8 * n);
    EXPECT_LE(text_edit::collect_show_records(content).size(), n);
    EXPECT_LE(text_edit::replace_text_in_strings(content, "a", "bb").size(), 4 * n);
    EXPECT_LE(text_edit::replace_across_shows(content, "a b", "c").size(), 4 * n);
    (void)annotations::da_font_size(h.content);
  }
}

}  // namespace
}  // namespace parvela::engine
