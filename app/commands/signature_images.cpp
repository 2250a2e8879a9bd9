/*
 * Does two separate jobs: it draws signatures on the open document, and it keeps a folder of
 * signature images for reuse. Drawing runs as a callback of edit_active_document, with the list
 * record or audit entry that belongs to the edit handed over in its options. Saved images are PNG
 * files named by id beside an index; signature_images_dir gives the folder that the other
 * functions take, and each change loads the index, alters it and stores it again. The two halves
 * do not call each other: add_image_signature gets its pixels from its arguments, not from a saved
 * id.
 */
#include "app/commands/signature_images.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/page_additions.h"
#include "app/lib/context.h"
#include "app/stores/settings.h"
#include "engine/render/images.h"
#include "engine/signatures/image_signature.h"
#include "engine/signatures/stamp.h"
#include "engine/syntax/file_io.h"
#include "platform/base64.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;
namespace sig = engine::signatures;

namespace {

constexpr std::string_view kSignatureFolder = "signatures";
// Only the user's own account may read or write a saved signature image.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// A clock set before 1970 gives nothing, which signed_at_text words as "Unknown time".
std::optional<std::int64_t> unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (seconds < 0) return std::nullopt;
  return seconds;
}

// The lock is released on return, so the answer holds only for the moment of asking.
bool document_open(AppState& state) { return state.document->lock()->has_value(); }

// Does not check the id. Callers pass one that valid_signature_id accepted or that
// new_signature_entry made.
fs::path png_path(const fs::path& folder, const std::string& id) {
  return folder / platform::path_from_utf8(id + ".png");
}

std::unexpected<CommandError> invalid_signature_id() {
  return command_error(ErrorCode::kInvalidArgument, "Invalid signature id");
}

}  // namespace

// Gives the time of day only, without the date: 1700000000 leaves 80000 seconds of its day, which
// reads "Signed at 22:13 UTC". Negative times are turned away first because their remainder would
// be negative too.
std::string signed_at_text(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds || *unix_seconds < 0) return "Unknown time";
  const std::int64_t of_day = *unix_seconds % 86400;
  return fmt::format("Signed at {:02}:{:02} UTC", of_day / 3600, (of_day % 3600) / 60);
}

CommandResult<void> add_image_signature(AppState& state, const ImageSignatureArgs& args) {
  // The input is checked before the document is touched, so a refusal
  // leaves the document, its history and the dirty flag as they were.
  if (!document_open(state)) return no_document_error();
  auto rgb = decode_base64(args.rgb_base64);
  if (!rgb) return command_error(ErrorCode::kInvalidArgument, "Invalid RGB base64: " + rgb.error().message);
  auto alpha = decode_base64(args.alpha_base64);
  if (!alpha) return command_error(ErrorCode::kInvalidArgument, "Invalid alpha base64: " + alpha.error().message);
  // 32-bit sides: the product fits in 64 bits, and so does three times it.
  const std::uint64_t pixels = static_cast<std::uint64_t>(args.img_width) * args.img_height;
  if (rgb->size() != pixels * 3) {
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("RGB data size mismatch: got {} expected {} ({}x{})", rgb->size(), pixels * 3,
                                     args.img_width, args.img_height));
  }
  // One alpha byte per pixel: a 200 x 100 image needs 20000 of them.
  if (alpha->size() != pixels) {
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("Alpha data size mismatch: got {} expected {}", alpha->size(), pixels));
  }
  // A placement on no page would be listed as a signature that the file
  // does not show.
  if (args.page_indices.empty()) return command_error(ErrorCode::kInvalidArgument, "No page given for the signature");

  // The buffers are moved out here, so the size checks have to come before this line.
  sig::RgbaPlanes planes{std::move(*rgb), std::move(*alpha), args.img_width, args.img_height};
  engine::SourceImage image = sig::signature_source_image(std::move(planes));
  EditOptions options;
  // The record joins the list once the undo entry holds the list without it.
  options.finish = [&args](AppState& s) {
    // One record covers all the pages of this signature, however many there are.
    ImageSignatureRecord record;
    record.signer_name = args.signer_name.empty() ? "Unknown" : args.signer_name;
    record.page_indices = args.page_indices;
    record.signed_at = signed_at_text(unix_seconds_now());
    s.image_signatures->lock()->push_back(std::move(record));
  };
  return edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
    // The image is inserted once and every page refers to that one object, so signing ten pages
    // does not store the pixels ten times.
    auto xobject = engine::insert_image_xobject(doc, image);
    if (!xobject) return std::unexpected(engine_error(xobject.error()));
    // Each entry is drawn as it comes, so a page listed twice gets the image twice. The page's own
    // rotation is handed to the placement, as it can differ from page to page.
    for (const std::uint64_t page : args.page_indices) {
      auto geometry = doc.page_geometry(page);
      if (!geometry) return std::unexpected(engine_error(geometry.error()));
      auto placed = engine::place_image_on_page(doc, page, *xobject, args.x, args.y, args.width, args.height,
                                                image.width, image.height, geometry->rotate);
      if (!placed) return std::unexpected(engine_error(placed.error()));
    }
    return {};
  });
}

CommandResult<void> add_signature_stamp(AppState& state, std::uint64_t page_index, double x, double y, double width,
                                        double height, const std::string& name, const std::string& reason) {
  EditOptions options;
  // Captures the parameters by reference, so it may run only while this call lasts. The entry
  // holds the name, page and reason, not the position.
  options.audit = [&](AppState& s) {
    audit_current_document(s, "signature_added", audit::SignatureAdded{name, page_index, reason});
  };
  return edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
    // Page indexes count from zero: a document of 3 pages accepts 0 to 2. The check sits inside
    // the edit because the page count comes from the document handed to it.
    if (page_index >= doc.page_count()) return command_error(ErrorCode::kInvalidArgument, "Invalid page index");
    auto drawn = sig::add_signature_stamp(doc, page_index, sig::StampSpec{x, y, width, height, name, reason});
    if (!drawn) return std::unexpected(engine_error(drawn.error()));
    return {};
  });
}

// Accepts ASCII letters, digits and hyphens only. With no dot, slash or backslash allowed, an id
// such as "../x" is refused and the path built from an accepted one stays inside the signature
// folder.
bool valid_signature_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char ch : id) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    if (!ok) return false;
  }
  return true;
}

CommandResult<fs::path> signature_images_dir(const std::optional<fs::path>& data_home) {
  // A folder given by the caller takes the place of the platform's own data folder.
  std::optional<fs::path> base = data_home ? data_home : platform::data_home();
  if (!base) return std::unexpected(std::string("Cannot determine the application data folder"));
  const fs::path folder = *base / kAppIdentifier / kSignatureFolder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // Cleared so that a value left by an earlier call is not reported as the reason; EIO stands in
    // when no reason is known. The folder is looked at again after creation, since only a real
    // directory there counts as success.
    errno = 0;
    if (!platform::create_private_directories(folder) || !fs::is_directory(folder, ec)) {
      const std::error_code why = ec ? ec : std::error_code(errno ? errno : EIO, std::generic_category());
      return std::unexpected(system_error(why, "Cannot create signature folder: " + os_error_text(why)));
    }
  }
  return folder;
}

CommandResult<SignatureIndex> list_saved_signatures(const fs::path& folder) { return load_signature_index(folder); }

CommandResult<SignatureMeta> save_signature_image(const fs::path& folder, const std::string& name,
                                                  std::string_view png_base64, std::uint32_t width,
                                                  std::uint32_t height, std::uint64_t created_at) {
  auto png = decode_base64(png_base64);
  if (!png) return command_error(ErrorCode::kInvalidArgument, "Invalid PNG base64: " + png.error().message);
  SignatureIndex index = load_signature_index(folder);
  // The new entry is made from the loaded index, so the index has to be read first. Width and
  // height are recorded as the caller gives them; the PNG is not decoded to compare.
  SignatureMeta entry = new_signature_entry(index, name, width, height, created_at);
  // The image is written before the index names it, so a failure in between cannot leave an entry
  // without its file.
  auto written = engine::write_file_atomic(png_path(folder, entry.id), engine::ByteSpan(*png), kPrivateFile);
  if (!written) {
    return std::unexpected(system_error(written.error(), "Cannot write signature file: " + os_error_text(written.error())));
  }
  // New entries go to the front, so the list runs from the newest to the oldest saved.
  index.insert(index.begin(), entry);
  auto stored = store_signature_index(folder, index);
  if (!stored) return std::unexpected(std::move(stored).error());
  return entry;
}

CommandResult<std::string> load_signature_image(const fs::path& folder, const std::string& id) {
  if (!valid_signature_id(id)) return invalid_signature_id();
  // The index is not consulted: the file alone decides whether the id can be loaded.
  auto bytes = engine::read_file(png_path(folder, id));
  if (!bytes) return std::unexpected(engine_error(bytes.error(), "Cannot read signature: " + bytes.error().display()));
  return platform::base64_encode(std::span<const unsigned char>(bytes->data(), bytes->size()));
}

CommandResult<void> rename_signature_image(const fs::path& folder, const std::string& id, const std::string& name) {
  SignatureIndex index = load_signature_index(folder);
  // Only the index changes, as the PNG is named by id and not by this name. The id is merely
  // compared and never becomes a path, so it needs no format check. An unknown id is no error: the
  // index is stored as it was.
  for (auto& entry : index) {
    if (entry.id == id) {
      entry.name = name;
      break;
    }
  }
  auto stored = store_signature_index(folder, index);
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

CommandResult<void> delete_signature_image(const fs::path& folder, const std::string& id) {
  if (!valid_signature_id(id)) return invalid_signature_id();
  SignatureIndex index = load_signature_index(folder);
  // The entry goes before the file, the reverse of saving, so a failed index write leaves both in
  // place. An id that matches nothing still succeeds.
  std::erase_if(index, [&](const SignatureMeta& m) { return m.id == id; });
  auto stored = store_signature_index(folder, index);
  if (!stored) return std::unexpected(std::move(stored).error());
  std::error_code ignored;
  // With the entry gone the image is no longer listed, so a failed removal does not fail the
  // command.
  fs::remove(png_path(folder, id), ignored);
  return {};
}

}  // namespace parvela::app
