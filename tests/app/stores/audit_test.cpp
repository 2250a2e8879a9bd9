/*
 * Checks the audit log from writing to export. An append returns the entry it wrote, and the tests
 * hold that entry's JSON against the line on disk. Listing reads the lines back newest first and
 * passes over damaged ones, and the CSV export is read again by Python's own parser. Tests that
 * touch the log make their own temporary profile, so no log is shared between them, and those that
 * check the actor set the environment variables it is taken from.
 */
#include "app/stores/audit.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/stores/recent.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

struct Profile {
  // Must stay above `folders`, whose initializer reads this path; members are initialized in the
  // order of their declaration.
  test::TempDir dir{"audit"};
  UserFolders folders{dir.path() / "config" / "tamsel", dir.path() / "data" / "tamsel"};
  fs::path log() const { return *folders.settings / "audit.jsonl"; }
};

std::string text_of(const fs::path& p) {
  auto bytes = test::read_file(p);
  return std::string(bytes.begin(), bytes.end());
}

using test::EnvGuard;

TEST(Audit, EntryLineHasSortedDetailsAndNullDocument) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  Profile p;
  EnvGuard user("USER", "alice");
  auto e =
      append_audit_entry("document_saved", std::nullopt,
                         json::Value::object({{"path", "/x"}, {"async", true}, {"redactions_applied", 2}}), p.folders);
  ASSERT_TRUE(e);
  const std::string line = text_of(p.log());
  // The file holds this one line and its newline, byte for byte what the returned entry gives as
  // JSON.
  EXPECT_EQ(line, audit_entry_json(*e) + "\n");
  // The details went in as path, async, redactions_applied and come out sorted by key. A missing
  // document is written as null and not left out.
  EXPECT_NE(line.find(R"("actor":"alice","document":null,"details":{"async":true,"path":"/x","redactions_applied":2},)"),
            std::string::npos);
  // The id is the entry's time in nanoseconds as decimal text, so the timestamp can be worked out
  // from it and the two cannot differ.
  EXPECT_EQ(e->timestamp, format_audit_timestamp(std::stoll(e->id)));
  struct stat st {};
  ASSERT_EQ(::stat(p.log().string().c_str(), &st), 0);
  // The mask drops the file type bits; what remains lets the owner read and write and gives others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The part of a line after its id and timestamp, which differ between any
// two entries.
std::string after_timestamp(const std::string& line) { return line.substr(line.find(",\"action\":")); }

TEST(Audit, RecordDetailsWriteTheBytesTheirTextsDid) {
  // Each case gives the same details twice, as a record and as the older text, with the one line
  // that both must lead to.
  struct Case {
    AuditDetails details;
    // The details as the commands wrote them out as text before they were
    // records, in the order they wrote them.
    std::string_view text;
    std::string_view want;
  };
  // Stands for a coordinate that is not finite, for which JSON has no number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {
      {audit::DocumentSaved{.cloud_sync = true, .path = "/d/a.pdf", .redactions_applied = 3},
       R"({"path":"/d/a.pdf","cloud_sync":true,"async":true,"redactions_applied":3})",
       R"({"async":true,"cloud_sync":true,"path":"/d/a.pdf","redactions_applied":3})"},
      {audit::CloudFile{"id 7", "a.pdf", "gdrive"}, R"({"provider":"gdrive","file_id":"id 7","file_name":"a.pdf"})",
       R"({"file_id":"id 7","file_name":"a.pdf","provider":"gdrive"})"},
      {audit::SignedWithToken{.module = "/t.so", .placements = 0, .thumbprint = std::nullopt}, R"({"method":"pkcs11","module":"/t.so","placements":0,"thumbprint":null})",
       R"({"method":"pkcs11","module":"/t.so","placements":0,"thumbprint":null})"},
      // Coordinates were written as printf lays numbers out and read back
      // before the log wrote them; a coordinate that is not finite is null.
      {audit::RedactionAdded{2, 1e15, 0.1, -0.0, nan}, R"({"page_index":2,"x1":1e+15,"x2":0.1,"y1":-0.0,"y2":null})",
       R"({"page_index":2,"x1":1000000000000000.0,"x2":0.1,"y1":-0.0,"y2":null})"},
      {audit::AllPagesRedacted{.glyphs_removed = 5, .redactions_applied = 1},
       R"({"all_pages":true,"glyphs_removed":5,"images_modified":0,"redactions_applied":1,"tokens_removed":0})",
       R"({"all_pages":true,"glyphs_removed":5,"images_modified":0,"redactions_applied":1,"tokens_removed":0})"},
      // Text that is not UTF-8 gets U+FFFD, as the text writer gave it.
      {audit::SignAndSend{true, "/q\"uote\n.pdf", "x\xff@y"},
       "{\"attachment_added\":true,\"path\":\"/q\\\"uote\\n.pdf\",\"recipient\":\"x\xEF\xBF\xBD@y\"}",
       "{\"attachment_added\":true,\"path\":\"/q\\\"uote\\n.pdf\",\"recipient\":\"x\xEF\xBF\xBD@y\"}"},
  };
  for (const auto& [details, text, want] : kCases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(audit_details_json(details), want);
    // A new profile for each case keeps the log at two lines, which the split below relies on.
    Profile p;
    auto parsed = json::Value::parse(text);
    ASSERT_TRUE(parsed);
    // The parsed text and the record go in with the same action and document, so any difference
    // past the timestamp comes from the details.
    auto before = append_audit_entry("act", "/doc.pdf", *parsed, p.folders);
    auto after = append_audit_entry("act", "/doc.pdf", details, p.folders);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->details, want);
    EXPECT_EQ(after_timestamp(audit_entry_json(*after)), after_timestamp(audit_entry_json(*before)));
    // The log holds the two lines, the same past their ids and times.
    const std::string log = text_of(p.log());
    // One past the first newline, so that both halves end with their own newline and can be
    // compared whole.
    const std::size_t split = log.find('\n') + 1;
    EXPECT_EQ(after_timestamp(log.substr(split)), after_timestamp(log.substr(0, split)));
  }
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 500,000,000 ns is written
// .500, 250,000 ns is .000250 and 1 ns needs all nine. UTC is written as +00:00, not Z. The cases
// also cover the epoch itself and a leap day.
TEST(Audit, TimestampsAreRfc3339WithShortestWholeFraction) {
  struct Case {
    std::int64_t nanos;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1'704'164'645'000'000'000, "2024-01-02T03:04:05+00:00"},
      {1'704'164'645'500'000'000, "2024-01-02T03:04:05.500+00:00"},
      {951'782'400'000'250'000, "2000-02-29T00:00:00.000250+00:00"},
      {4'102'444'799'000'000'001, "2099-12-31T23:59:59.000000001+00:00"},
  };
  for (const auto& [nanos, want] : kCases) EXPECT_EQ(format_audit_timestamp(nanos), want) << nanos;
}

TEST(Audit, ActorComesFromUserThenUsername) {
  {
    // Both are set, so this shows which one wins.
    EnvGuard user("USER", "alice");
    EnvGuard name("USERNAME", "bob");
    EXPECT_EQ(audit_actor(), "alice");
  }
  {
    EnvGuard user("USER", nullptr);
    EnvGuard name("USERNAME", "bob");
    EXPECT_EQ(audit_actor(), "bob");
  }
  // With neither variable there is still a fixed name, so an entry is not left without an actor.
  EnvGuard user("USER", nullptr);
  EnvGuard name("USERNAME", nullptr);
  EXPECT_EQ(audit_actor(), "local-user");
}

TEST(Audit, ConcurrentAppendsStayWholeLines) {
  Profile p;
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while the threads run; the rest outlives them, as
    // they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)append_audit_entry("redaction_added", "/doc.pdf",
                                 json::Value::object({{"page_index", t}, {"x1", i * 0.5}}), p.folders);
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = text_of(p.log());
  // 8 * 500 = 4000 newlines. The count alone would miss two lines mixed into each other, which is
  // why the log is also read back: a mixed line would be skipped and the list would come out
  // short.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kEach);
  // The limit is one above the expected number, so a surplus entry would show too.
  auto all = get_audit_log(kThreads * kEach + 1, p.folders);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kThreads * kEach));
  auto limited = get_audit_log(kDefaultAuditLimit, p.folders);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), kDefaultAuditLimit);
  // Both lists start at the newest entry, so a limit drops the oldest ones.
  EXPECT_EQ(limited->front(), all->front());
}

// A line as the log would hold it, where only the id and the action vary; the tests damage copies
// of it.
std::string entry_line(std::string_view id, std::string_view action) {
  AuditEntry e{std::string(id), "2024-01-02T03:04:05+00:00", std::string(action), "u", std::nullopt, "{}", "pc"};
  return audit_entry_json(e);
}

TEST(Audit, DamagedLinesAreSkippedAndLaterEntriesListed) {
  Profile p;
  // No log has been written yet: that is an empty list and not an error.
  EXPECT_TRUE(get_audit_log(kDefaultAuditLimit, p.folders)->empty());
  const std::string torn = entry_line("2", "torn");
  std::string not_utf8 = entry_line("3", "bad@utf8");
  // The byte 0xFF cannot occur in UTF-8; the '@' only marks the place to put it.
  not_utf8[not_utf8.find('@')] = '\xff';
  // Eight lines: a good one, text that is not JSON, an empty one, half an entry, one with a bad
  // byte, one without details, one ended by CR LF, and a last one with no newline, null details,
  // no document and an unknown key. Only the entries 1, 5 and 6 are listed.
  std::string log = entry_line("1", "first") + "\n" + "not json\n" + "\n" + torn.substr(0, torn.size() / 2) + "\n" +
                    not_utf8 + "\n" +
                    R"({"id":"4","timestamp":"t","action":"no details","actor":"u","device_id":"pc"})" + "\n" +
                    entry_line("5", "crlf") + "\r\n" +
                    R"({"id":"6","timestamp":"t","action":"last","actor":"u","details":null,"device_id":"pc","new":1})";
  test::write_file(p.log(), log);
  auto listed = get_audit_log(kDefaultAuditLimit, p.folders);
  ASSERT_TRUE(listed);
  std::vector<std::string> actions;
  for (const auto& e : *listed) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"last", "crlf", "first"}));
  // Details that are null count as present, unlike the missing details of entry 4.
  EXPECT_EQ(listed->front().details, "null");
  EXPECT_FALSE(listed->front().document);
  EXPECT_TRUE(get_audit_log(0, p.folders)->empty());
}

TEST(Audit, CsvEscapeQuotesSeparatorsQuotesAndLineBreaks) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  constexpr Case kCases[] = {{"", ""},           {"plain", "plain"},         {"a,b", "\"a,b\""},
                             {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""},
                             {"\r", "\"\r\""}};
  // A comma, a quote or a line break, even a lone CR, puts the field in quotes, and each quote
  // inside is doubled: say "hi" becomes "say ""hi""". Other text stays as it is.
  for (const auto& [in, want] : kCases) EXPECT_EQ(csv_escape(in), want) << in;
}

TEST(Audit, CsvExportReadsBackWithPythonCsv) {
  Profile p;
  const fs::path csv = p.dir.path() / "out.csv";
  // Without a log the export still succeeds and writes the header alone.
  auto empty = export_audit_log_csv(csv, p.folders);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(text_of(csv), std::string(kAuditCsvHeader) + "\n");

  {
    // The actor holds a CR, a comma and quotes at once, so each rule of the escaping is needed to
    // get it back.
    EnvGuard user("USER", "ca\rrol, \"the\" admin");
    ASSERT_TRUE(append_audit_entry("sign_and_send", "/a,b.pdf",
                                   json::Value::object({{"recipient", "x@y"}, {"path", "/q\"uote\n.pdf"}}), p.folders));
    ASSERT_TRUE(append_audit_entry("cloud_opened", std::nullopt, json::Value::object({{"file_id", "1"}}), p.folders));
    // No details at all are exported as JSON null, which the script below loads like the others.
    ASSERT_TRUE(append_audit_entry("odd\ronly", std::nullopt, nullptr, p.folders));
  }
  auto count = export_audit_log_csv(csv, p.folders);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3u);
  EXPECT_NE(text_of(csv).find(",,"), std::string::npos);  // the missing document

  // Placed after the checks that need no Python, so those still run where it is not installed.
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  // newline='' hands the line breaks inside fields to the parser unchanged, and strict=True makes
  // it raise on malformed quoting. Rows are newest first, so rows[3] and d[2] both belong to the
  // first entry appended, sign_and_send.
  const std::string script =
      "import csv,json,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8'),strict=True))\n"
      "assert rows[0]==['id','timestamp','action','actor','document','device_id','details'],rows[0]\n"
      "assert all(len(r)==7 for r in rows),rows\n"
      "d=[json.loads(r[6]) for r in rows[1:]]\n"
      "print(len(rows)-1,[r[2] for r in rows[1:]],repr(rows[1][3]),rows[3][4],d[2]['path'])\n";
  test::write_file(p.dir.path() / "check.py", script);
  auto r = test::run_command("python3 " + test::shell_quote((p.dir.path() / "check.py").string()) + " " +
                             test::shell_quote(csv.string()));
  // The actions and the actor are printed in Python's escaped form; the path is printed raw, so
  // its line break splits the output.
  EXPECT_EQ(r.output, "3 ['odd\\ronly', 'cloud_opened', 'sign_and_send'] 'ca\\rrol, \"the\" admin' /a,b.pdf /q\"uote\n.pdf\n");
}

TEST(Audit, SyncCopyGetsTheSameLine) {
  Profile p;
  AppSettings s;
  s.sync_enabled = true;
  s.sync_folder = (p.dir.path() / "sync").string();
  // The append is given only the folders, so the sync settings have to be saved there before it
  // runs.
  ASSERT_TRUE(save_app_settings(s, p.folders));
  auto e = append_audit_entry("cloud_uploaded", "/d.pdf", json::Value::object(), p.folders);
  ASSERT_TRUE(e);
  // The copy lies in a subfolder of the chosen folder, which the append creates when it is not
  // there.
  EXPECT_EQ(text_of(p.dir.path() / "sync" / kSyncFolderName / "audit.jsonl"), text_of(p.log()));
}

}  // namespace
}  // namespace parvela::app
