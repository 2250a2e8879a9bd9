// The commands on the active document's pages, outline and security, and
// the ones that write or join files: their argument readers and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/assembly.h"
#include "app/commands/bookmarks.h"
#include "app/commands/pages.h"
#include "app/commands/security.h"
#include "app/records/json_value.h"
#include "engine/crypto/crypto.h"

namespace parvela::app::dispatch_detail {

namespace {

// Passwords leave memory with the call.
struct Passwords {
  std::string user;
  std::string owner;
  // Runs on every way out of a body, by error or exception too. The returned Answer is built
  // before the body's locals are destroyed, so the command has finished with both texts when they
  // are wiped.
  ~Passwords() {
    engine::crypto::wipe(user);
    engine::crypto::wipe(owner);
  }
};

// Null as before, unless signatures were taken out with the user's consent:
// then the answer says how many.
constexpr std::string_view kSecurityAnswer = "{ signatures_removed: number } | null";

// Shared by the three security commands. An error keeps its code and text; a value is the number
// of signatures removed, and 0 gives null, so an object in the answer already means that some were
// lost.
Answer security_answer(CommandResult<std::size_t> result) {
  if (!result) return Answer::error(std::move(result).error());
  if (*result == 0) return Answer::value("null");
  // A count of 2 answers {"signatures_removed":2}. The key must match the one spelled in
  // kSecurityAnswer, since the compiler does not compare the two.
  return Answer::value(json::Value::object({{"signatures_removed", *result}}).dump());
}

}  // namespace

// Pairs each command name with the keys it reads and a body that calls the function doing the
// work. command() hands the values over by position, so the lambda parameters must follow the
// order of the keys: two keys of one type, such as fromIndex and toIndex, could be swapped without
// a compile error. No entry names a Run, so all of them take the default and run in call order on
// the serial thread.
CommandList document_command_entries() {
  using OptText = std::optional<std::string>;
  using Consent = std::optional<bool>;
  // The key type decides what a caller may leave out: OptText and Consent accept an absent or null
  // key, while a plain type makes read_request fail before the body runs. The same types feed the
  // TypeScript declarations, so changing one changes the front end's contract.
  return {
      // Encryption
      command("encrypt_pdf",
              request(key<OptText>("algorithm"), secret_key<std::string>("userPassword"),
                      secret_key<std::string>("ownerPassword"), key<Consent>("invalidateSignatures")),
              [](Context& c, OptText algorithm, std::string user, std::string owner, Consent consent) {
                // secret_key has already wiped the text inside the call's arguments; this object
                // takes over the decoded strings, so that they are wiped as well when the body
                // ends.
                Passwords pw{std::move(user), std::move(owner)};
                // Consent that is absent or null counts as false, so only an explicit true lets
                // signatures go. An absent algorithm is passed on as none. Because the body
                // returns a prepared Answer, the declared form would be "unknown" without the
                // answers() call below.
                return security_answer(encrypt_pdf(c.state, algorithm, pw.user, pw.owner, consent.value_or(false)));
              })
          .answers(std::string(kSecurityAnswer)),
      command("encrypt_with_permissions",
              request(key<OptText>("algorithm"), secret_key<std::string>("userPassword"),
                      secret_key<std::string>("ownerPassword"), record_key<PermissionsDto>("permissions"),
                      key<Consent>("invalidateSignatures")),
              [](Context& c, OptText algorithm, std::string user, std::string owner, PermissionsDto permissions,
                 Consent consent) {
                Passwords pw{std::move(user), std::move(owner)};
                // The permissions are read after both passwords. If they are refused, this body
                // never runs, and read_request itself wipes the two passwords it had already read.
                return security_answer(encrypt_with_permissions(c.state, algorithm, pw.user, pw.owner, permissions,
                                                                consent.value_or(false)));
              })
          .answers(std::string(kSecurityAnswer)),
      command("decrypt_pdf", request(secret_key<std::string>("password"), key<Consent>("invalidateSignatures")),
              [](Context& c, std::string password, Consent consent) {
                // The single password sits in the user member; the owner member stays empty.
                Passwords pw{std::move(password), {}};
                return security_answer(decrypt_pdf(c.state, pw.user, consent.value_or(false)));
              })
          .answers(std::string(kSecurityAnswer)),
      // Pages
      command("remove_page", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t index) { return remove_page(c.state, index); }),
      command("rotate_page", request(key<std::uint64_t>("pageIndex"), key<std::int64_t>("angle")),
              [](Context& c, std::uint64_t index, std::int64_t angle) { return rotate_page(c.state, index, angle); }),
      command("reorder_pages", request(key<std::vector<std::uint64_t>>("order")),
              [](Context& c, std::vector<std::uint64_t> order) { return reorder_pages(c.state, order); }),
      command("move_page", request(key<std::uint64_t>("fromIndex"), key<std::uint64_t>("toIndex")),
              [](Context& c, std::uint64_t from, std::uint64_t to) { return move_page(c.state, from, to); }),
      command("insert_blank_page", request(key<std::uint64_t>("position"), key<double>("width"), key<double>("height")),
              [](Context& c, std::uint64_t position, double width, double height) {
                return insert_blank_page(c.state, position, width, height);
              }),
      command("add_page", request(key<double>("width"), key<double>("height")),
              [](Context& c, double width, double height) { return add_page(c.state, width, height); }),
      command(
          "insert_pdf_pages",
          request(key<std::string>("path"), key<std::uint64_t>("position"), key<std::vector<std::uint64_t>>("indices")),
          [](Context& c, std::string path, std::uint64_t position, std::vector<std::uint64_t> indices) {
            // Indices arrive in the caller's order with repeats kept: [2,0,2] reaches
            // insert_pdf_pages as those three entries. Nothing at this level compares them or the
            // position with a page count.
            return insert_pdf_pages(c.state, path, position, indices);
          }),
      command("get_page_info", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t index) { return get_page_info(c.state, index); }),
      command("get_all_page_info", [](Context& c) { return get_all_page_info(c.state); }),
      command("get_page_count", [](Context& c) { return get_page_count(c.state); }),
      // Merging, splitting and extracting
      command("merge_pdf", request(key<std::string>("path")),
              [](Context& c, std::string path) { return merge_pdf(c.state, path); }),
      command(
          "split_pdf", request(key<std::uint64_t>("pageIndex"), key<std::string>("savePath")),
          [](Context& c, std::uint64_t index, std::string save_path) { return split_pdf(c.state, index, save_path); }),
      command("split_pdf_every",
              request(key<std::uint64_t>("pagesPerChunk"), key<std::string>("outputDir"), key<std::string>("baseName")),
              [](Context& c, std::uint64_t per_chunk, std::string dir, std::string base) {
                // The folder and the base name are both strings, so their order here has to follow
                // outputDir, then baseName.
                return split_pdf_every(c.state, per_chunk, dir, base);
              }),
      command("split_pdf_all_pages", request(key<std::string>("outputDir"), key<std::string>("baseName")),
              [](Context& c, std::string dir, std::string base) { return split_pdf_all_pages(c.state, dir, base); }),
      command("extract_pages", request(key<std::vector<std::uint64_t>>("indices"), key<std::string>("savePath")),
              [](Context& c, std::vector<std::uint64_t> indices, std::string save_path) {
                return extract_pages(c.state, indices, save_path);
              }),
      command("combine_pdfs", request(key<std::vector<std::string>>("paths"), key<std::string>("outputPath")),
              [](Context&, std::vector<std::string> paths, std::string output) { return combine_pdfs(paths, output); }),
      // Bookmarks
      command("add_bookmark", request(key<std::string>("title"), key<std::uint64_t>("pageIndex")),
              [](Context& c, std::string title, std::uint64_t index) { return add_bookmark(c.state, title, index); }),
      command("get_bookmarks", [](Context& c) { return get_bookmarks(c.state); }),
      command("delete_bookmark", request(key<std::string>("title"), key<std::optional<std::uint64_t>>("pageIndex")),
              [](Context& c, std::string title, std::optional<std::uint64_t> index) {
                // The index stays optional down to the command, because none and page 0 differ:
                // {"title":"A"} gives none, while adding "pageIndex":0 names the first page.
                return delete_bookmark(c.state, title, index);
              }),
      command("clear_bookmarks", [](Context& c) { return clear_bookmarks(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail
