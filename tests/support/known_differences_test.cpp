// The lists of known differences: what a malformed list says, and the
// four ways a sweep can disagree with its list.
#include "tests/support/known_differences.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace parvela::test {
namespace {

TEST(KnownDifferences, ParsesEntriesAndNamesBadLines) {
  const KnownDifferenceList list = parse_known_differences(
      "# header\n"
      "\n"
      "a.pdf\tpsnr\t20-25 dB\t21.50 dB\tnot yet investigated\r\n"
      "b.pdf\tsize\tours 1x1\t-\n"
      "c.pdf\tpages\t\t-\twhy\n"
      "a.pdf\tpsnr\t10-15 dB\t-\tagain\n"
      "a.pdf\tsize\tours 2x2, pdftoppm 3x3\t-\tcrop box",
      "t.tsv");
  // ASSERT rather than EXPECT, because the checks below index both entries.
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].file, "a.pdf");
  EXPECT_EQ(list.entries[0].detail, "20-25 dB");
  EXPECT_EQ(list.entries[0].measured, "21.50 dB");
  EXPECT_EQ(list.entries[0].why, "not yet investigated");
  EXPECT_EQ(list.entries[0].line, 3u);
  EXPECT_EQ(list.entries[1].kind, "size");
  EXPECT_EQ(list.entries[1].why, "crop box");
  const std::vector<std::string> want = {
      "t.tsv:4: want 5 tab-separated fields (file, kind, detail, measured, why), found 4",
      "t.tsv:5: a field is empty",
      "t.tsv:6: a.pdf psnr is listed already on line 3",
  };
  EXPECT_EQ(list.errors, want);
}

TEST(KnownDifferences, EveryDisagreementWithTheListIsNamed) {
  const KnownDifferenceList list = parse_known_differences(
      "same.pdf\tpsnr\t20-25 dB\t21.00 dB\tfonts\n"
      "moved.pdf\tpsnr\t20-25 dB\t24.00 dB\tfonts\n"
      "fixed.pdf\twe-fail\trender\t-\tshading\n"
      "gone.pdf\tsize\tours 1x1, pdftoppm 2x2\t-\tcrop\n",
      "t.tsv");
  // The note of same.pdf differs from the measured value in the list, yet no message is expected
  // for it.
  const std::vector<Difference> observed = {
      {"same.pdf", "psnr", "20-25 dB", "22.00 dB"},
      {"moved.pdf", "psnr", "10-15 dB", "12.00 dB"},
      {"new.pdf", "we-fail", "open", "bad\theader"},
      {"none.pdf", "pages", "ours 1, pdfinfo 2", ""},
  };
  // gone.pdf is left out, which sets its message apart from that of fixed.pdf.
  const std::set<std::string> compared = {"same.pdf", "moved.pdf", "fixed.pdf", "new.pdf", "none.pdf"};
  // Observed differences come first in file order, then the listed ones that were not seen, so
  // fixed.pdf follows none.pdf.
  const std::vector<std::string> want = {
      "moved.pdf: now psnr 10-15 dB (12.00 dB), listed on line 2 as psnr 20-25 dB: update the list t.tsv",
      "new.pdf: we-fail open (bad\theader), not on the list of known differences t.tsv",
      "none.pdf: pages ours 1, pdfinfo 2, not on the list of known differences t.tsv",
      "fixed.pdf: listed on line 3 as we-fail render but now agrees: update the list t.tsv",
      "gone.pdf: listed on line 4 as size ours 1x1, pdftoppm 2x2 but was not compared (not in the corpus, or the "
      "outside tool fails on it): update the list t.tsv",
  };
  EXPECT_EQ(compare_with_known(list, observed, compared, "t.tsv"), want);
  // fixed.pdf and gone.pdf drop out because they were not observed, and moved.pdf keeps "fonts"
  // beside its new detail. The tab in the note of new.pdf, kept in the message above, becomes a
  // space here.
  EXPECT_EQ(as_list_lines(list, observed),
            "moved.pdf\tpsnr\t10-15 dB\t12.00 dB\tfonts\n"
            "new.pdf\twe-fail\topen\tbad header\tnot yet investigated\n"
            "none.pdf\tpages\tours 1, pdfinfo 2\t-\tnot yet investigated\n"
            "same.pdf\tpsnr\t20-25 dB\t22.00 dB\tfonts\n");
}

}  // namespace
}  // namespace parvela::test
