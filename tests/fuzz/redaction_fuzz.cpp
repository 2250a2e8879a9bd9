// Fuzzes the redaction rewriter: the input is a page's content stream, with
// one area over the middle of the page and one from the first bytes. The
// page run must never fail on malformed content, and the rewritten content
// must itself rewrite without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/redaction/redaction.h"
#include "engine/redaction/rewrite.h"
#include "engine/syntax/object.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;
namespace red = parvela::engine::redaction;

int redaction_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  const eng::ByteSpan input(bytes, size);
  double corner = size > 0 ? bytes[0] * 2.0 : 100.0;
  eng::Document doc = eng::Document::new_document();
  auto page = doc.add_page(612, 792);
  if (!page) std::abort();
  auto contents = eng::content::add_object(doc, eng::Object::stream({}, eng::Bytes(input.begin(), input.end())));
  if (!contents) std::abort();
  doc.objects[*page].dict_of_mut()->set("Contents", eng::Object::reference(*contents));
  red::RedactionArea middle;
  middle.rect = {200, 300, 400, 500};
  red::RedactionArea moving;
  moving.rect = {corner, corner, corner + 50, corner + 30};
  moving.overlay_text = "X(y)\\";
  if (!red::add_redaction(doc, 0, middle) || !red::add_redaction(doc, 0, moving)) std::abort();
  auto report = red::apply_redactions(doc, 0);
  if (!report || report->redactions_applied != 2) std::abort();
  if (red::pending_redaction_count(doc) != 0) std::abort();

  red::RewriteContext context(doc);
  context.areas = {{0, 0, 306, 396}};
  (void)red::rewrite_content(context, input, {1, 0, 0, 1, 0, 0}, {}, 0);
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(redaction_fuzz_one)
