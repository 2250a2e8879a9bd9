/*
 * Turns a tab-separated list into entries and holds a sweep's observations against them, matching
 * the two by file and kind. expect_known_differences drives the rest: it reads the file, has
 * parse_known_differences split it, and passes the result to compare_with_known, whose messages
 * become test failures. Parse errors travel inside the list and come out as the first of those
 * messages, so a malformed line fails the test too. Only when there is a message does
 * as_list_lines print replacement lines.
 */
#include "tests/support/known_differences.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "tests/support/test_support.h"

namespace parvela::test {

namespace {

constexpr std::size_t kFields = 5;

using Key = std::pair<std::string, std::string>;  // file, kind

// Empty fields are kept, so n tabs give n + 1 fields and "a\t\tb" gives three. The results are
// views into the caller's text and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// A note as one field: no tabs or line breaks, "-" for none.
std::string as_field(std::string_view note) {
  std::string out;
  for (const char c : note) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out.empty() ? "-" : out;
}

std::string describe(const Difference& d) {
  return d.note.empty() ? fmt::format("{} {}", d.kind, d.detail) : fmt::format("{} {} ({})", d.kind, d.detail, d.note);
}

}  // namespace

KnownDifferenceList parse_known_differences(std::string_view text, std::string_view name) {
  KnownDifferenceList list;
  // The line on which each file and kind first appeared, for the message about a repeat.
  std::map<Key, std::size_t> seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The line is cut off before any of the checks below can skip it, so the loop moves on every
    // time. Blank and comment lines are counted as well, which keeps the numbers equal to those in
    // an editor.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Lists saved with CRLF line ends would otherwise carry the \r into the why field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split_tabs(line);
    if (fields.size() != kFields) {
      list.errors.push_back(fmt::format("{}:{}: want {} tab-separated fields (file, kind, detail, measured, why), "
                                        "found {}",
                                        name, number, kFields, fields.size()));
      continue;
    }
    if (std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) {
      list.errors.push_back(fmt::format("{}:{}: a field is empty", name, number));
      continue;
    }
    KnownDifference entry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                          std::string(fields[3]), std::string(fields[4]), number};
    // emplace leaves an existing key alone, so the first entry stands and at->second is its line.
    // Malformed lines never get here and so do not claim a key.
    const auto [at, fresh] = seen.emplace(Key{entry.file, entry.kind}, number);
    if (!fresh) {
      list.errors.push_back(
          fmt::format("{}:{}: {} {} is listed already on line {}", name, number, entry.file, entry.kind, at->second));
      continue;
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

std::vector<std::string> compare_with_known(const KnownDifferenceList& list, const std::vector<Difference>& observed,
                                            const std::set<std::string>& compared, std::string_view name) {
  // Both maps point into the arguments instead of copying them. They also sort by file and then
  // kind, which makes the message order independent of the order of the sweep.
  std::map<Key, const KnownDifference*> listed;
  for (const KnownDifference& k : list.entries) listed[{k.file, k.kind}] = &k;
  std::map<Key, const Difference*> seen;
  // If a key was observed twice, the later one is compared.
  for (const Difference& d : observed) seen[{d.file, d.kind}] = &d;

  std::vector<std::string> messages = list.errors;
  for (const auto& [key, d] : seen) {
    const auto known = listed.find(key);
    if (known == listed.end()) {
      messages.push_back(fmt::format("{}: {}, not on the list of known differences {}", d->file, describe(*d), name));
    } else if (known->second->detail != d->detail) {
      messages.push_back(fmt::format("{}: now {}, listed on line {} as {} {}: update the list {}", d->file,
                                     describe(*d), known->second->line, d->kind, known->second->detail, name));
    }
  }
  for (const auto& [key, k] : listed) {
    // Keys that were seen have been dealt with in the loop above.
    if (seen.contains(key)) continue;
    if (compared.contains(k->file)) {
      messages.push_back(fmt::format("{}: listed on line {} as {} {} but now agrees: update the list {}", k->file,
                                     k->line, k->kind, k->detail, name));
    } else {
      messages.push_back(fmt::format("{}: listed on line {} as {} {} but was not compared (not in the corpus, or "
                                     "the outside tool fails on it): update the list {}",
                                     k->file, k->line, k->kind, k->detail, name));
    }
  }
  return messages;
}

std::string as_list_lines(const KnownDifferenceList& list, const std::vector<Difference>& observed) {
  std::map<Key, std::string> why;
  // Looked up without the detail, so a difference that has moved to another detail keeps its
  // explanation.
  for (const KnownDifference& k : list.entries) why[{k.file, k.kind}] = k.why;
  std::vector<const Difference*> sorted;
  for (const Difference& d : observed) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(),
            [](const Difference* a, const Difference* b) { return std::tie(a->file, a->kind) < std::tie(b->file, b->kind); });
  std::string out;
  for (const Difference* d : sorted) {
    const auto known = why.find({d->file, d->kind});
    // The note is free text, and a tab or line break in it would break the five-field format when
    // the line is read back.
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", d->file, d->kind, d->detail, as_field(d->note),
                       known != why.end() ? known->second : std::string("not yet investigated"));
  }
  return out;
}

void expect_known_differences(const std::filesystem::path& path, const std::vector<Difference>& observed,
                              const std::set<std::string>& compared) {
  // A missing list is a failure of its own; it is not taken as an empty one.
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << "no list of known differences at " << path;
    return;
  }
  const engine::Bytes bytes = read_file(path);
  const std::string name = path.filename().string();
  const KnownDifferenceList list =
      parse_known_differences(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
  const std::vector<std::string> messages = compare_with_known(list, observed, compared, name);
  for (const std::string& m : messages) ADD_FAILURE() << m;
  if (messages.empty()) return;
  std::printf("observed differences, as lines of %s:\n%s", name.c_str(), as_list_lines(list, observed).c_str());
  // Flushed so the lines are out even if the test program dies later.
  std::fflush(stdout);
}

}  // namespace parvela::test
