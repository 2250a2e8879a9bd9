// The annotation commands: listing, adding (markup, notes, links, free
// text, stamps, measurements), deleting and moving annotations, and review
// packages that carry a document's annotations to another copy of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "app/records/review_package.h"

namespace parvela::app {

// Also the answer for an object that exists but that no searched page lists as an annotation.
inline constexpr std::string_view kAnnotationNotFound = "Annotation object not found";
inline constexpr std::string_view kAnnotationNotDictionary = "Annotation is not a dictionary";
// Also the answer to an empty address.
inline constexpr std::string_view kLinkSchemeRefused =
    "Only web (http, https) and e-mail (mailto) addresses can be linked.";
// Review package files larger than this are not read.
inline constexpr std::uintmax_t kMaxReviewPackageBytes = 16u << 20;

// Fields are filled by position in the dispatch code, so their order matters. The page index is
// 0-based. For a measurement line the two points are its ends; elsewhere they are opposite corners
// of a rectangle.
struct PageRectArgs {
  std::uint64_t page_index = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Popups are included here, unlike in get_all_comments, and coordinates are given as stored.
CommandResult<std::vector<AnnotationInfo>> get_annotations(AppState& state, std::uint64_t page_index);
// Covers the whole document, page by page, and leaves out popups and annotations without visible
// text.
CommandResult<std::vector<CommentInfo>> get_all_comments(AppState& state);

CommandResult<void> add_highlight(AppState& state, const PageRectArgs& r);
CommandResult<void> add_underline_annotation(AppState& state, const PageRectArgs& r);
CommandResult<void> add_strikeout_annotation(AppState& state, const PageRectArgs& r);
// The point is the lower-left corner of the note's fixed-size icon box.
CommandResult<void> add_note(AppState& state, std::uint64_t page_index, double x, double y, const std::string& text);
CommandResult<void> add_link(AppState& state, const PageRectArgs& r, const std::string& uri);
CommandResult<void> add_measurement_line(AppState& state, const PageRectArgs& r, std::string label);
CommandResult<void> add_measurement_area(AppState& state, const PageRectArgs& r, std::string label);
CommandResult<void> add_free_text(AppState& state, const PageRectArgs& r, const std::string& text, double font_size);
// Takes a lower-left corner and a size, not two corners.
CommandResult<void> add_stamp_annotation(AppState& state, std::uint64_t page_index, double x, double y, double width,
                                         double height, const std::string& stamp_type, const std::string& color_theme,
                                         const std::optional<std::string>& dynamic_text);
// The annotation must be listed on the page given; being on another page is answered as not found.
CommandResult<void> delete_annotation(AppState& state, std::uint64_t page_index, std::uint64_t obj_id,
                                      std::uint16_t obj_gen);
// The page index is accepted but not used, so a stale one does no harm. The four numbers are the
// new rectangle, not an offset.
CommandResult<void> move_annotation(AppState& state, std::uint64_t page_index, std::uint64_t obj_id,
                                    std::uint16_t obj_gen, double x1, double y1, double x2, double y2);

// The address a link gets: trimmed, "https://" put before a bare address;
// only http, https and mailto pass.
CommandResult<std::string> normalise_link_uri(const std::string& uri);

// Reads the document without asking for the right to annotate or modify.
CommandResult<ReviewPackage> export_review_package(AppState& state);
// Returns how many annotations were added. Left out, `merge` is true and `allow_mismatch` is
// false. Without merging, the document's annotations are deleted first.
CommandResult<std::uint64_t> import_review_package(AppState& state, const ReviewPackage& package,
                                                   std::optional<bool> merge, std::optional<bool> allow_mismatch);
CommandResult<std::uint64_t> save_review_package(AppState& state, const std::string& path);
// Takes the same defaults as import_review_package and checks the file's size before reading it.
CommandResult<std::uint64_t> load_review_package(AppState& state, const std::string& path, std::optional<bool> merge,
                                                 std::optional<bool> allow_mismatch);

}  // namespace parvela::app
