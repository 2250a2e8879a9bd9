// Lists of corpus files known to differ from an outside tool, kept beside
// the sweeps that read them. A sweep collects what it sees per file and
// holds it against its list: a file that newly differs fails by name, and
// so does a listed file that no longer differs as listed, until the list
// is brought up to date.
//
// The list is tab-separated text, one difference per line:
//   file <TAB> kind <TAB> detail <TAB> measured <TAB> why
// `file` is relative to the corpus folder; `kind` and `detail` are what the
// sweep reports and are compared exactly; `measured` (the sweep's note when
// the list was written, "-" for none) and `why` are for the reader. Blank
// lines and lines starting with '#' are ignored.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::test {

// One difference a sweep saw.
struct Difference {
  std::string file;
  std::string kind;
  std::string detail;
  // Shown in messages, not compared: a measured value, an error text.
  std::string note;
};

struct KnownDifference {
  std::string file;
  std::string kind;
  std::string detail;
  std::string measured;
  std::string why;
  std::size_t line = 0;
};

struct KnownDifferenceList {
  std::vector<KnownDifference> entries;
  // One message per malformed or repeated line.
  std::vector<std::string> errors;
};

// `name` labels the messages ("known-differences-render.tsv").
KnownDifferenceList parse_known_differences(std::string_view text, std::string_view name);

// One message per disagreement between what was seen and the list:
// a difference not listed, one listed with another detail, and a listed
// one not seen. `compared` holds the files the sweep compared; a listed
// file outside it gets its own message, since there is nothing to say
// whether it still differs.
std::vector<std::string> compare_with_known(const KnownDifferenceList& list, const std::vector<Difference>& observed,
                                            const std::set<std::string>& compared, std::string_view name);

// The observed differences as list lines, their notes as what was
// measured, keeping the `why` of those the list already has and "not yet
// investigated" for the rest.
std::string as_list_lines(const KnownDifferenceList& list, const std::vector<Difference>& observed);

// Reads the list at `path`, compares, and fails the running test once per
// message; on any failure also prints the observed differences as list
// lines, ready to replace the list's entries once each is understood.
void expect_known_differences(const std::filesystem::path& path, const std::vector<Difference>& observed,
                              const std::set<std::string>& compared);

}  // namespace parvela::test
