/*
 * Adds watermarks, headers and footers, Bates numbers, page labels and pictures to the active
 * document, and lists, moves or deletes placed pictures. The changing commands turn their
 * parameters into engine options and run the engine call inside edit_active_document with the
 * modify gate; results leave the callback through captured variables. Removing a header or footer
 * is instead an undo, allowed only while the tab and edit generation noted by add_header_footer
 * still match. Picture data arrives as base64 and is decoded strictly before any edit starts.
 */
#include "app/commands/page_additions.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/commands/undo.h"
#include "engine/annotations/bates.h"
#include "engine/annotations/page_additions.h"
#include "engine/annotations/page_additions_headers.h"
#include "engine/annotations/page_labels.h"
#include "engine/annotations/placed_images.h"
#include "engine/annotations/watermark.h"
#include "engine/render/images.h"
#include "platform/base64.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// Shared by the commands here that call edit_active_document, so that they all ask for the same
// permission; a new changing command should start from it too.
EditOptions modify_gate() {
  EditOptions options;
  options.gate = Gate::kModify;
  return options;
}

// Values left out take the defaults declared in WatermarkParams, so those are changed there and
// not here.
engine::annotations::WatermarkOptions watermark_options(const WatermarkParams& p) {
  engine::annotations::WatermarkOptions o;
  o.text = p.text;
  o.font_size = p.font_size.value_or(WatermarkParams::kDefaultFontSize);
  o.rotation = p.rotation.value_or(WatermarkParams::kDefaultRotation);
  o.opacity = p.opacity.value_or(WatermarkParams::kDefaultOpacity);
  o.color = p.color.value_or(WatermarkParams::kDefaultColor);
  const std::string_view h = p.h_align ? std::string_view(*p.h_align) : std::string_view{};
  const std::string_view v = p.v_align ? std::string_view(*p.v_align) : std::string_view{};
  // Horizontal 0, 1, 2 stand for left, centre, right and vertical for top, centre, bottom. The
  // match is exact: a missing or unknown word, even "Left" with a capital, falls to 1.
  o.h_align = h == "left" ? 0 : h == "right" ? 2 : 1;
  o.v_align = v == "top" ? 0 : v == "bottom" ? 2 : 1;
  return o;
}

engine::annotations::HeaderFooterSpec header_footer_spec(const HeaderFooterConfig& c) {
  engine::annotations::HeaderFooterSpec spec;
  // The slots are positional: left, centre, right of the header, then the same of the footer.
  // Swapping two entries would move text to another corner without any error.
  spec.slots = {c.header_left, c.header_center, c.header_right, c.footer_left, c.footer_center, c.footer_right};
  spec.font_size = c.font_size;
  spec.font = engine::annotations::standard_font_named(c.font());
  spec.color = c.color;
  spec.margin_top = c.margin_top;
  spec.margin_bottom = c.margin_bottom;
  spec.margin_left = c.margin_left;
  spec.margin_right = c.margin_right;
  spec.start_page_number = c.start_page_number;
  return spec;
}

// A document that was never saved, or a path that ends in a separator and so has no last
// component, is given the stand-by name, so the result is never empty.
std::string header_footer_file_name(AppState& state) {
  std::optional<std::string> path = *state.file_path->lock();
  if (!path) return "document.pdf";
  std::string name = platform::utf8_path(platform::path_from_utf8(*path).filename());
  return name.empty() ? std::string("document.pdf") : name;
}

PlacedImage to_record(const engine::PlacedImage& p) {
  return {p.index, p.name, p.pixel_width, p.pixel_height, p.x, p.y, p.width, p.height};
}

}  // namespace

// Decodes padded base64 in two passes: the first only looks for foreign characters, the second
// collects 6 bits per character and emits 3 bytes for every 4 characters. "TWFu" gives the bytes
// 4D 61 6E. Line breaks are not skipped, and empty text gives empty bytes, which the caller has to
// handle.
CommandResult<engine::Bytes> decode_base64(std::string_view text) {
  // A stray character is the likelier fault (a data-URL prefix, a line
  // break), so it is named before the length.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // '=' passes here wherever it stands, as its position is judged later. A text starting
    // "data:image/png" is refused at its colon, as byte 58, offset 4.
    if (text[i] != '=' && platform::base64_value(text[i]) < 0) {
      return command_error(ErrorCode::kInvalidArgument,
                           fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>(text[i]), i));
    }
  }
  if (text.size() % 4 != 0) return command_error(ErrorCode::kInvalidArgument, "Invalid input length.");
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t body = text.size() - padding;
  // 61 is the code of '=', and body is the offset of the first one in the closing run: "T===" is
  // refused at offset 1.
  if (padding > 2) return command_error(ErrorCode::kInvalidArgument, fmt::format("Invalid byte 61, offset {}.", body));
  engine::Bytes out;
  std::uint32_t group = 0;
  int filled = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const int value = platform::base64_value(text[i]);
    // Other foreign characters were refused by the first pass, so what stops here is a '=' before
    // the closing run, as in "TQ==TWFu" at offset 2.
    if (value < 0) {
      return command_error(ErrorCode::kInvalidArgument,
                           fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>(text[i]), i));
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  // Bits past the last whole byte must be zero, or two texts would give the
  // same bytes.
  if (filled == 2) {
    // Two characters carry 12 bits, one byte and 4 spare. "TQ==" makes 0x4D0, which gives 4D;
    // "TR==" makes 0x4D1 and is refused at offset 1.
    if ((group & 0xF) != 0)
      return command_error(ErrorCode::kInvalidArgument, fmt::format("Invalid last symbol, offset {}.", body - 1));
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (filled == 3) {
    // Three characters carry 18 bits, two bytes and 2 spare. "TWE=" makes 0x13584: shifted by 10
    // it gives 4D, and by 2, cut to a byte, 61.
    if ((group & 0x3) != 0)
      return command_error(ErrorCode::kInvalidArgument, fmt::format("Invalid last symbol, offset {}.", body - 1));
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  } else if (filled == 1) {
    return command_error(ErrorCode::kInvalidArgument, "Invalid padding");
  }
  return out;
}

CommandResult<void> add_watermark(AppState& state, const WatermarkParams& params) {
  const engine::annotations::WatermarkOptions options = watermark_options(params);
  return edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    engine::annotations::PageSelection pages;
    pages.kind = engine::annotations::PageSelection::Kind::Pages;
    // The selection is worked out inside the edit because it needs the page count of the document
    // being edited.
    pages.pages = params.selected_pages(doc.page_count());
    return from_engine(engine::annotations::add_watermark(doc, options, pages));
  });
}

CommandResult<void> add_header_footer(AppState& state, const HeaderFooterConfig& config) {
  // The file name and the date are fixed once, before the edit, so every page of one run gets the
  // same text.
  const std::string file_name = header_footer_file_name(state);
  const std::string date = engine::annotations::header_footer_date();
  const engine::annotations::HeaderFooterSpec spec = header_footer_spec(config);
  auto done = edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    const std::vector<std::uint64_t> pages = config.selected_pages(doc.page_count());
    return from_engine(engine::annotations::add_header_footer(doc, spec, pages, file_name, date));
  });
  if (!done) return done;
  HeaderFooterMark mark;
  // Written only after the edit succeeded, so the generation noted is the one the edit left
  // behind; noted earlier, it would not match when remove_header_footer compares it.
  mark.tab = *state.active_tab.lock();
  mark.generation = state.edit_generation->load();
  *state.header_footer_mark->lock() = std::move(mark);
  *state.header_footer_added->lock() = true;
  return {};
}

CommandResult<void> remove_header_footer(AppState& state) {
  {
    auto added = state.header_footer_added->lock();
    if (!*added) return std::unexpected(std::string(kNoRemovableHeaderFooter));
    const HeaderFooterMark mark = *state.header_footer_mark->lock();
    // Another edit since, or another tab: undoing now would take back
    // something else.
    if (mark.tab != *state.active_tab.lock() || mark.generation != state.edit_generation->load()) {
      *added = false;
      return std::unexpected(std::string(kNoRemovableHeaderFooter));
    }
  }
  // Runs after the block above has released the header_footer_added lock.
  auto undone = undo(state);
  if (!undone) return std::unexpected(std::move(undone).error());
  return {};
}

CommandResult<std::uint64_t> add_bates_numbers(AppState& state, const std::string& prefix, const std::string& suffix,
                                               std::uint64_t start, std::uint64_t digits, double font_size,
                                               const std::string& position) {
  engine::annotations::BatesOptions options{prefix, suffix, start, digits, font_size, position};
  std::uint64_t stamped = 0;
  auto done = edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    auto result = engine::annotations::add_bates_numbers(doc, options);
    if (!result) return std::unexpected(engine_error(result.error()));
    // The engine's count is returned only if the edit as a whole succeeds.
    stamped = *result;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return stamped;
}

CommandResult<void> set_page_labels(AppState& state, std::int64_t start, const std::string& style) {
  return edit_active_document(state, modify_gate(), [&](engine::Document& doc) {
    return from_engine(engine::annotations::set_page_labels(doc, start, style));
  });
}

CommandResult<std::optional<PlacedImage>> insert_image_at(AppState& state, std::uint64_t page_index, double x,
                                                          double y, double width, double height,
                                                          const std::string& image_base64) {
  // The length is checked on the text, before decoding allocates memory for it.
  if (image_base64.size() > kMaxImageBase64Length) {
    return command_error(ErrorCode::kTooLarge, fmt::format("Invalid image data: the text is longer than {} characters",
                                                           kMaxImageBase64Length));
  }
  auto bytes = decode_base64(image_base64);
  if (!bytes) return command_error(ErrorCode::kInvalidArgument, "Invalid image data: " + bytes.error().message);
  if (bytes->empty()) return command_error(ErrorCode::kInvalidArgument, "Image data is empty");
  std::optional<PlacedImage> placed;
  auto done = edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    // The bytes are moved into the reader, so this callback can do its work only once.
    auto image = engine::annotations::read_placed_image(std::move(*bytes));
    if (!image) return std::unexpected(engine_error(image.error()));
    auto drawn = engine::annotations::place_picture(doc, page_index, x, y, width, height, *image);
    if (!drawn) return std::unexpected(engine_error(drawn.error()));
    auto list = engine::list_placed_images(doc, page_index);
    // The picture just placed is taken to be the last one listed. If the listing fails or is empty
    // the insertion still stands, and the command succeeds with no record.
    if (list && !list->empty()) placed = to_record(list->back());
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return placed;
}

// Reads under the document lock, without an edit or the modify gate. Its records are built by the
// same to_record as the answer of insert_image_at.
CommandResult<std::vector<PlacedImage>> get_placed_images(AppState& state, std::uint64_t page_index) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  auto list = engine::list_placed_images(**doc, page_index);
  if (!list) return std::unexpected(engine_error(list.error()));
  std::vector<PlacedImage> out;
  for (const auto& p : *list) out.push_back(to_record(p));
  return out;
}

// An engine error fails the edit, while false is a successful answer: the flag is the engine's own
// and callers must look at it as well as at the error.
CommandResult<bool> transform_placed_image(AppState& state, std::uint64_t page_index, std::uint64_t image_index,
                                           double x, double y, double width, double height) {
  bool rewritten = false;
  auto done = edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    auto result = engine::rewrite_placed_image_matrix(doc, page_index, image_index, x, y, width, height);
    if (!result) return std::unexpected(engine_error(result.error()));
    rewritten = *result;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return rewritten;
}

// Reports like transform_placed_image: the flag says whether the engine removed something, apart
// from whether the command failed.
CommandResult<bool> delete_placed_image(AppState& state, std::uint64_t page_index, std::uint64_t image_index) {
  bool removed = false;
  auto done = edit_active_document(state, modify_gate(), [&](engine::Document& doc) -> CommandResult<void> {
    auto result = engine::remove_placed_image_ops(doc, page_index, image_index);
    if (!result) return std::unexpected(engine_error(result.error()));
    removed = *result;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return removed;
}

}  // namespace parvela::app
