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
#include "engine/document/encryption.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<PageInfo> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<PageInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<BookmarkInfo>> : std::true_type {};

namespace {

using U64 = std::uint64_t;
using U64List = std::vector<std::uint64_t>;


// Passwords leave memory with the call.
struct Passwords {
  std::string user;
  std::string owner;
  ~Passwords() {
    engine::wipe(user);
    engine::wipe(owner);
  }
};

// Null as before, unless signatures were taken out with the user's consent:
// then the answer says how many.
Answer security_answer(CommandResult<std::size_t> result) {
  if (!result) return Answer::error(std::move(result).error());
  if (*result == 0) return Answer::value("null");
  return Answer::value(json::Value::object({{"signatures_removed", *result}}).dump());
}

Answer run_encrypt_pdf(Context& c) {
  PV_ARG(algorithm, std::optional<std::string>, "algorithm");
  PV_ARG(user, std::string, "userPassword");
  Passwords pw{std::move(*user), {}};
  PV_ARG(owner, std::string, "ownerPassword");
  pw.owner = std::move(*owner);
  PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
  return security_answer(encrypt_pdf(c.state, *algorithm, pw.user, pw.owner, consent->value_or(false)));
}

Answer run_encrypt_with_permissions(Context& c) {
  PV_ARG(algorithm, std::optional<std::string>, "algorithm");
  PV_ARG(user, std::string, "userPassword");
  Passwords pw{std::move(*user), {}};
  PV_ARG(owner, std::string, "ownerPassword");
  pw.owner = std::move(*owner);
  auto permissions = record_arg<PermissionsDto>(c, "permissions");
  if (!permissions) return Answer::error(std::move(permissions).error());
  PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
  return security_answer(
      encrypt_with_permissions(c.state, *algorithm, pw.user, pw.owner, *permissions, consent->value_or(false)));
}

Answer run_decrypt_pdf(Context& c) {
  PV_ARG(password, std::string, "password");
  Passwords pw{std::move(*password), {}};
  PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
  return security_answer(decrypt_pdf(c.state, pw.user, consent->value_or(false)));
}

}  // namespace

CommandList document_command_entries() {
  return legacy({
      // Encryption
      {"encrypt_pdf", {false, run_encrypt_pdf}},
      {"encrypt_with_permissions", {false, run_encrypt_with_permissions}},
      {"decrypt_pdf", {false, run_decrypt_pdf}},
      // Pages
      {"remove_page",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(remove_page(c.state, *index));
        }}},
      {"rotate_page",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          PV_ARG(angle, std::int64_t, "angle");
          return reply(rotate_page(c.state, *index, *angle));
        }}},
      {"reorder_pages",
       {false, [](Context& c) {
          PV_ARG(order, U64List, "order");
          return reply(reorder_pages(c.state, *order));
        }}},
      {"move_page",
       {false, [](Context& c) {
          PV_ARG(from, U64, "fromIndex");
          PV_ARG(to, U64, "toIndex");
          return reply(move_page(c.state, *from, *to));
        }}},
      {"insert_blank_page",
       {false, [](Context& c) {
          PV_ARG(position, U64, "position");
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          return reply(insert_blank_page(c.state, *position, *width, *height));
        }}},
      {"add_page",
       {false, [](Context& c) {
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          return reply(add_page(c.state, *width, *height));
        }}},
      {"insert_pdf_pages",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          PV_ARG(position, U64, "position");
          PV_ARG(indices, U64List, "indices");
          return reply(insert_pdf_pages(c.state, *path, *position, *indices));
        }}},
      {"get_page_info",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(get_page_info(c.state, *index));
        }}},
      {"get_all_page_info", {false, [](Context& c) { return reply(get_all_page_info(c.state)); }}},
      {"get_page_count", {false, [](Context& c) { return reply(get_page_count(c.state)); }}},
      // Merging, splitting and extracting
      {"merge_pdf",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(merge_pdf(c.state, *path));
        }}},
      {"split_pdf",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          PV_ARG(save_path, std::string, "savePath");
          return reply(split_pdf(c.state, *index, *save_path));
        }}},
      {"split_pdf_every",
       {false, [](Context& c) {
          PV_ARG(per_chunk, U64, "pagesPerChunk");
          PV_ARG(dir, std::string, "outputDir");
          PV_ARG(base, std::string, "baseName");
          return reply(split_pdf_every(c.state, *per_chunk, *dir, *base));
        }}},
      {"split_pdf_all_pages",
       {false, [](Context& c) {
          PV_ARG(dir, std::string, "outputDir");
          PV_ARG(base, std::string, "baseName");
          return reply(split_pdf_all_pages(c.state, *dir, *base));
        }}},
      {"extract_pages",
       {false, [](Context& c) {
          PV_ARG(indices, U64List, "indices");
          PV_ARG(save_path, std::string, "savePath");
          return reply(extract_pages(c.state, *indices, *save_path));
        }}},
      {"combine_pdfs",
       {false, [](Context& c) {
          PV_ARG(paths, std::vector<std::string>, "paths");
          PV_ARG(output, std::string, "outputPath");
          return reply(combine_pdfs(*paths, *output));
        }}},
      // Bookmarks
      {"add_bookmark",
       {false, [](Context& c) {
          PV_ARG(title, std::string, "title");
          PV_ARG(index, U64, "pageIndex");
          return reply(add_bookmark(c.state, *title, *index));
        }}},
      {"get_bookmarks", {false, [](Context& c) { return reply(get_bookmarks(c.state)); }}},
      {"delete_bookmark",
       {false, [](Context& c) {
          PV_ARG(title, std::string, "title");
          PV_ARG(index, std::optional<U64>, "pageIndex");
          return reply(delete_bookmark(c.state, *title, *index));
        }}},
      {"clear_bookmarks", {false, [](Context& c) { return reply(clear_bookmarks(c.state)); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
