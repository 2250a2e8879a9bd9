// The host calls the application makes through platform/ in place of its
// own system calls: private files and folders, the loopback listener, and
// what the process asks about itself.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/file_probe.h"
#include "platform/loopback_sockets.h"
#include "platform/private_files.h"
#include "platform/system/path_rules.h"
#include "platform/this_process.h"
#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exact permission-bit checks run only where this holds; on other hosts those tests still
// check names, contents and errors.
bool posix() { return host_path_flavour() == PathFlavour::kPosix; }

// The mask keeps the set-id and sticky bits along with the read, write and execute ones, so an
// equality check also fails on a stray extra bit. The status call follows symbolic links.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// Binary mode keeps line ends and control bytes as they lie on disk. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostCalls, PrivateFolderGetsAFreshNameEachTime) {
  test::TempDir dir("private-folder");
  auto a = create_private_folder(dir.path(), "job-");
  auto b = create_private_folder(dir.path(), "job-");
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const fs::path& made : {*a, *b}) {
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(made.parent_path(), dir.path());
    const std::string name = made.filename().string();
    EXPECT_TRUE(name.starts_with("job-")) << name;
    // Four characters of the prefix "job-" plus six that differ from call to call.
    EXPECT_EQ(name.size(), 4u + 6u) << name;
    if (posix()) {
      EXPECT_EQ(mode_of(made), fs::perms::owner_all);
    }
  }
  // Missing parents are not created on the way; the caller gets the plain error code instead.
  auto missing = create_private_folder(dir.path() / "no" / "such", "job-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(temporary_folder().is_absolute());
}

TEST(HostCalls, NewPrivateFileRefusesWhatIsAlreadyThere) {
  test::TempDir dir("private-file");
  const fs::path file = dir.path() / "page.png";
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};
  ASSERT_TRUE(write_new_private_file(file, bytes));
  EXPECT_EQ(read_text(file), std::string("\x01\x02\x03", 3));
  if (posix()) {
    EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
  }

  // The same name a second time has to fail even though the bytes are identical: the call creates
  // files and never replaces one.
  auto again = write_new_private_file(file, bytes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  // A link planted at the name is not written through, dangling or not.
  const fs::path target = dir.path() / "elsewhere";
  // Making a link can need a privilege on some hosts. The error code overload keeps that from
  // throwing, and the check is then left out.
  std::error_code ec;
  fs::create_symlink(target, dir.path() / "planted", ec);
  if (!ec) {
    EXPECT_FALSE(write_new_private_file(dir.path() / "planted", bytes));
    // The link dangles, so a write that followed it would have created "elsewhere"; its absence
    // shows that nothing went through.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(HostCalls, AppendsAddToTheEndAndSayWhichStepFailed) {
  test::TempDir dir("append");
  const fs::path log = dir.path() / "audit.jsonl";
  // The first append also creates the file, and the mode check below covers that creation.
  ASSERT_TRUE(append_private_file(log, "one\n"));
  ASSERT_TRUE(append_private_file(log, "two\n"));
  EXPECT_EQ(read_text(log), "one\ntwo\n");
  if (posix()) {
    EXPECT_EQ(mode_of(log), fs::perms::owner_read | fs::perms::owner_write);
  }
  auto read = read_whole_file(log);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "one\ntwo\n");

  auto nowhere = append_private_file(dir.path() / "no" / "log", "x");
  ASSERT_FALSE(nowhere);
  // The error carries a flag beside the code: true means that the file could not be opened, as
  // here where its folder is missing.
  EXPECT_TRUE(nowhere.error().opening);
  EXPECT_EQ(nowhere.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole_file(dir.path() / "none").error(), std::errc::no_such_file_or_directory);
}

TEST(HostCalls, ProbeTellsRegularFilesFromFolders) {
  test::TempDir dir("probe");
  const fs::path file = dir.path() / "a.pdf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it. A
  // named stream could still hold the five bytes in its buffer when the probe asks for the size.
  std::ofstream(file) << "12345";
  auto probe = probe_file(file);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->regular);
  EXPECT_EQ(probe->size, 5u);
  auto folder = probe_file(dir.path());
  ASSERT_TRUE(folder);
  // A folder is a successful probe with `regular` unset; only a path that does not exist gives an
  // error.
  EXPECT_FALSE(folder->regular);
  EXPECT_EQ(probe_file(dir.path() / "none").error(), std::errc::no_such_file_or_directory);
}

TEST(HostCalls, LoopbackListenerTakesOneConnectionAtATime) {
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the port really
  // taken is read back from the listener.
  auto listener = listen_tcp("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().text;
  ASSERT_GT(listener->port, 0);
  // Nobody connects: the wait ends empty, in about the time asked for.
  const auto start = std::chrono::steady_clock::now();
  // The result has two levels: the outer one tells failure from success, the inner one is empty
  // when the time ran out without a connection.
  auto none = accept_connection(listener->handle, 50ms);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // The bound is 40 ms for a wait of 50 ms, which leaves room for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  // The port stays taken while the listener lives.
  auto second = listen_tcp("127.0.0.1", listener->port);
  ASSERT_FALSE(second);
  EXPECT_FALSE(second.error().bound);

  // Written on the client's thread and read here. It stays 0 if the request fails, so the final
  // comparison with 204 catches that too.
  std::atomic<int> status = 0;
  // The request blocks until it is answered, and the answer is sent by this thread further down,
  // so the client needs a thread of its own.
  std::thread client([&] {
    httplib::Client c("127.0.0.1", listener->port);
    c.set_read_timeout(5, 0);
    if (auto res = c.Get("/callback?code=x")) status = res->status;
  });
  auto conn = accept_connection(listener->handle, 5000ms);
  ASSERT_TRUE(conn && *conn);
  auto header = receive_header(**conn, std::chrono::seconds(5), 65535);
  ASSERT_TRUE(header) << header.error();
  EXPECT_TRUE(header->starts_with("GET /callback?code=x HTTP/1.1\r\n")) << *header;
  EXPECT_TRUE(header->ends_with("\r\n\r\n"));
  send_all(**conn, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  close_socket(**conn);
  client.join();
  EXPECT_EQ(status.load(), 204);
  close_socket(listener->handle);
  // The "invalid" top-level domain is reserved and never resolves, so this exercises the failing
  // name lookup.
  EXPECT_FALSE(listen_tcp("no-such-host.invalid", 0));
}

TEST(HostCalls, TheProcessKnowsItself) {
  auto program = program_path();
  ASSERT_TRUE(program) << program.error().message();
  EXPECT_TRUE(program->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*program));
  EXPECT_NE(process_id(), 0u);
  // A job that needs more than the usual stack gets it on its thread.
  struct Job {
    std::thread::id ran_on;
    std::size_t touched = 0;
  } job;
  // `job` is a local that is read right after the call with no further waiting, so the call must
  // not return before the function has finished.
  ASSERT_TRUE(run_with_stack(
      16u << 20,
      [](void* data) {
        auto* j = static_cast<Job*>(data);
        j->ran_on = std::this_thread::get_id();
        // 12 MiB fits in the 16 MiB asked for but not in a common default of 8 MiB or less.
        // `volatile` keeps the writes from being optimised away.
        volatile char big[12u << 20];
        // One write every 4096 bytes, 3072 in all, reaches through the whole array, so a stack
        // that is too small faults here.
        for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = 1;
        j->touched = sizeof big;
      },
      &job));
  EXPECT_NE(job.ran_on, std::this_thread::get_id());
  EXPECT_EQ(job.touched, 12u << 20);
}

}  // namespace
}  // namespace parvela::platform
