#include "engine/syntax/error.h"

#include <gtest/gtest.h>

namespace parvela::engine {
namespace {

// The kinds that only sort failures show their message as it is, so moving
// a failure to one of them changes no word a user or a tool sees.
TEST(PdfError, MessageOnlyKindsShowTheirMessageUnchanged) {
  const std::string text = "Image is too large: 9 x 9 pixels (at most 4 pixels)";
  for (const PdfError& e : {PdfError::invalid_argument(text), PdfError::unsupported(text),
                            PdfError::limit_exceeded(text), PdfError::malformed(text), PdfError::service(text),
                            PdfError::other(text)}) {
    SCOPED_TRACE(static_cast<int>(e.kind));
    EXPECT_EQ(e.display(), text);
  }
  EXPECT_EQ(PdfError::io(text).display(), "I/O error: " + text);
  EXPECT_EQ(PdfError::invalid_password().display(), "Invalid password");
}

}  // namespace
}  // namespace parvela::engine
