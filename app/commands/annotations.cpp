/*
 * Carries out the front end's annotation requests on the open document. Commands that add
 * something build an annotation or call an engine helper inside annotate_edit, and done turns the
 * engine's result into the command's. Deleting and moving first pass refuse_unlisted, which takes
 * and releases the document lock on its own, and only then start their edit. The two listing
 * commands change nothing and share info_of to flatten engine annotations into records.
 */
#include "app/commands/annotations.h"

#include <utility>

#include "engine/annotations/annotation_appearance.h"
#include "engine/annotations/annots.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::app {

namespace {

namespace ann = engine::annotations;

// The corners are passed on in the order given; nothing here swaps them when x1 is greater than
// x2.
ann::AnnotRect rect_of(const PageRectArgs& r) { return {r.x1, r.y1, r.x2, r.y2}; }

EditOptions annotate() {
  EditOptions options;
  options.gate = Gate::kAnnotate;
  return options;
}

// The new object's id is dropped: the caller learns only whether the addition worked, and finds
// the id by listing the page again.
CommandResult<void> done(const engine::Result<engine::ObjectId>& added) {
  if (!added) return std::unexpected(engine_error(added.error()));
  return {};
}

// An annotation edit: the annotate gate, then `op` inside the editing
// template.
template <class Op>
CommandResult<void> annotate_edit(AppState& state, Op op) {
  // The stated return type lets `op` return either a value or an unexpected error, both as one
  // CommandResult.
  return edit_active_document(state, annotate(), [&](engine::Document& doc) -> CommandResult<void> { return op(doc); });
}

CommandResult<void> add_markup(AppState& state, const PageRectArgs& r, ann::AnnotationKind kind, ann::Rgb color) {
  return annotate_edit(state, [&](engine::Document& doc) {
    ann::Annotation a;
    a.kind = kind;
    a.rect = rect_of(r);
    a.color = color;
    // Quad points run upper left, upper right, lower left, lower right, taking y2 as the top edge.
    // A rectangle of 10, 20, 110, 32 gives (10,32), (110,32), (10,20), (110,20).
    a = a.with_quad_points({r.x1, r.y2, r.x2, r.y2, r.x1, r.y1, r.x2, r.y1});
    return done(ann::add_annotation(doc, r.page_index, std::move(a)));
  });
}

// The id the front end sent names no annotation of the document.
std::unexpected<CommandError> not_an_annotation(std::string_view text) {
  return command_error(ErrorCode::kInvalidArgument, std::string(text));
}

// Deleting and moving act only on an annotation a page lists, so an id
// from the front end cannot reach the catalog, a page or a font. Checked
// before the edit starts: a refused request leaves the document as it was,
// byte for byte, and records nothing.
CommandResult<void> refuse_unlisted(AppState& state, std::optional<std::uint64_t> page_index, engine::ObjectId id) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  // The right to annotate is tested before the lookup, so a document that forbids annotating
  // answers with that refusal and not with "not found".
  if (auto refusal = gate_refusal((**doc).permissions, Gate::kAnnotate)) return std::unexpected(std::move(*refusal));
  bool listed = false;
  // With a page index only that page's list counts; without one, any page that lists the object
  // will do.
  if (page_index) {
    auto on_page = ann::page_lists_annot(**doc, *page_index, id);
    if (!on_page) return std::unexpected(engine_error(on_page.error()));
    listed = *on_page;
  } else {
    listed = ann::page_listing_annot(**doc, id).has_value();
  }
  // A page can list an id whose object does not exist. This test must come before the dictionary
  // test, which reads the object.
  if (!listed || !(**doc).object_opt(id)) return not_an_annotation(kAnnotationNotFound);
  if (!(**doc).object(id).as_dictionary()) return not_an_annotation(kAnnotationNotDictionary);
  return {};
}

AnnotationInfo info_of(const ann::Annotation& a) {
  AnnotationInfo info;
  info.annot_type = std::string(ann::kind_name(a.kind));
  info.x1 = a.rect[0];
  info.y1 = a.rect[1];
  info.x2 = a.rect[2];
  info.y2 = a.rect[3];
  info.contents = a.contents;
  info.author = a.author;
  info.name = a.name;
  // An annotation written directly into the page's list has no object id. Its id fields keep their
  // defaults, and it cannot be named in a delete or move request.
  if (a.object_id) {
    info.obj_id = a.object_id->id;
    info.obj_gen = a.object_id->gen;
  }
  return info;
}

}  // namespace

// Read beside the renders of the page, which the viewer asks for at the same
// time: the list does not wait for the page to be drawn.
CommandResult<std::vector<AnnotationInfo>> get_annotations(AppState& state, std::uint64_t page_index) {
  auto doc = state.document->read();
  if (!*doc) return no_document_error();
  auto list = ann::page_annotations(**doc, page_index);
  // An annotation list that cannot be read is an error, not an empty answer.
  if (!list) return std::unexpected(engine_error(list.error()));
  std::vector<AnnotationInfo> out;
  out.reserve(list->size());
  for (const auto& a : *list) out.push_back(info_of(a));
  return out;
}

CommandResult<std::vector<CommentInfo>> get_all_comments(AppState& state) {
  return with_document<std::vector<CommentInfo>>(
      state, [&](const engine::Document& doc) -> CommandResult<std::vector<CommentInfo>> {
        std::vector<CommentInfo> out;
        const std::size_t pages = doc.page_count();
        for (std::size_t page = 0; page < pages; ++page) {
          auto list = ann::page_annotations(doc, page);
          // One unreadable page fails the whole listing, so the front end does not show a partial
          // list as if it were complete.
          if (!list) return std::unexpected(engine_error(list.error()));
          for (const auto& a : *list) {
            // Popups are only windows for another annotation's text. The test for missing contents
            // must stand before the dereference that follows it.
            if (a.kind == ann::AnnotationKind::Popup || !a.contents || !ann::has_visible_text(*a.contents)) continue;
            const AnnotationInfo info = info_of(a);
            // The record is filled by position, so this order must follow the fields of
            // CommentInfo. The page number is 0-based.
            out.push_back({page, info.annot_type, *a.contents, a.author, info.x1, info.y1, info.x2, info.y2, info.obj_id,
                           info.obj_gen});
          }
        }
        return out;
      });
}

CommandResult<void> add_highlight(AppState& state, const PageRectArgs& r) {
  return annotate_edit(state, [&](engine::Document& doc) {
    // Highlights go through the engine's own helper instead of add_markup; the colour is yellow,
    // as red, green and blue from 0 to 1.
    return done(ann::add_highlight(doc, r.page_index, rect_of(r), ann::Rgb{1, 1, 0}));
  });
}

CommandResult<void> add_underline_annotation(AppState& state, const PageRectArgs& r) {
  return add_markup(state, r, ann::AnnotationKind::Underline, {0, 1, 0});
}

CommandResult<void> add_strikeout_annotation(AppState& state, const PageRectArgs& r) {
  return add_markup(state, r, ann::AnnotationKind::StrikeOut, {1, 0, 0});
}

CommandResult<void> add_note(AppState& state, std::uint64_t page_index, double x, double y, const std::string& text) {
  return annotate_edit(state, [&](engine::Document& doc) {
    ann::Annotation a;
    a.kind = ann::AnnotationKind::Text;
    // The point is the lower-left corner of a 24 by 24 box: a note at 100, 200 covers 100, 200 to
    // 124, 224.
    a.rect = {x, y, x + 24, y + 24};
    a.color = ann::Rgb{1, 1, 0};
    a.contents = text;
    return done(ann::add_annotation(doc, page_index, std::move(a)));
  });
}

// The scheme is compared in lower case, but the address comes back in the letter case it was typed
// in. White space alone counts as an empty address and is refused.
CommandResult<std::string> normalise_link_uri(const std::string& uri) {
  std::string address(engine::trim_unicode_white_space(uri));
  if (address.empty()) return command_error(ErrorCode::kInvalidArgument, std::string(kLinkSchemeRefused));
  const std::string lower = engine::ascii_lowercase(address);
  // An address with its own "://" keeps its scheme, so an ftp address is refused below. A host
  // with a port has only a colon and gets the prefix, so the host is not mistaken for a scheme.
  if (address.find("://") == std::string::npos && !lower.starts_with("mailto:")) address = "https://" + address;
  // By now the address is sure to hold a colon, from its own scheme, from mailto or from the
  // prefix, so the search finds one.
  const std::string scheme = engine::ascii_lowercase(address.substr(0, address.find(':')));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return command_error(ErrorCode::kInvalidArgument, std::string(kLinkSchemeRefused));
  }
  return address;
}

CommandResult<void> add_link(AppState& state, const PageRectArgs& r, const std::string& uri) {
  // Checked before the edit: a refused address changes nothing.
  auto address = normalise_link_uri(uri);
  if (!address) return std::unexpected(std::move(address).error());
  return annotate_edit(state, [&](engine::Document& doc) {
    return done(ann::add_link(doc, r.page_index, rect_of(r), *address));
  });
}

CommandResult<void> add_measurement_line(AppState& state, const PageRectArgs& r, std::string label) {
  return annotate_edit(state, [&](engine::Document& doc) {
    // These are the two ends of a line, not the corners of a box, so their order is kept. The
    // label is moved out, so this operation can run only once per request.
    return done(ann::add_measurement_line(doc, r.page_index, r.x1, r.y1, r.x2, r.y2, std::move(label)));
  });
}

CommandResult<void> add_measurement_area(AppState& state, const PageRectArgs& r, std::string label) {
  return annotate_edit(state, [&](engine::Document& doc) {
    return done(ann::add_measurement_area(doc, r.page_index, rect_of(r), std::move(label)));
  });
}

CommandResult<void> add_free_text(AppState& state, const PageRectArgs& r, const std::string& text, double font_size) {
  return annotate_edit(state, [&](engine::Document& doc) {
    return done(ann::add_free_text(doc, r.page_index, rect_of(r), text, font_size));
  });
}

CommandResult<void> add_stamp_annotation(AppState& state, std::uint64_t page_index, double x, double y, double width,
                                         double height, const std::string& stamp_type, const std::string& color_theme,
                                         const std::optional<std::string>& dynamic_text) {
  return annotate_edit(state, [&](engine::Document& doc) {
    // The drawing is made for the same width and height as the rectangle below; change both
    // together. At 50, 60 with a size of 120 by 40 the stamp covers 50, 60 to 170, 100.
    std::string drawing = ann::stamp_appearance_content(width, height, stamp_type, color_theme, dynamic_text);
    return done(ann::add_stamp(doc, page_index, {x, y, x + width, y + height}, stamp_type, std::move(drawing)));
  });
}

CommandResult<void> delete_annotation(AppState& state, std::uint64_t page_index, std::uint64_t obj_id,
                                      std::uint16_t obj_gen) {
  const engine::ObjectId id{obj_id, obj_gen};
  if (auto refused = refuse_unlisted(state, page_index, id); !refused) return refused;
  return annotate_edit(state, [&](engine::Document& doc) -> CommandResult<void> {
    auto removed = ann::delete_annotation(doc, page_index, id);
    if (!removed) return std::unexpected(engine_error(removed.error()));
    // The lock was released after the first check, so the annotation may be gone by now; the
    // answer is then the same as from that check.
    if (!*removed) return not_an_annotation(kAnnotationNotFound);
    return {};
  });
}

CommandResult<void> move_annotation(AppState& state, std::uint64_t /*page_index*/, std::uint64_t obj_id,
                                    std::uint16_t obj_gen, double x1, double y1, double x2, double y2) {
  // The page index names no page here: the object is looked up on every
  // page, as the front end may move it from a stale page number.
  const engine::ObjectId id{obj_id, obj_gen};
  if (auto refused = refuse_unlisted(state, std::nullopt, id); !refused) return refused;
  return annotate_edit(state, [&](engine::Document& doc) -> CommandResult<void> {
    auto moved = ann::move_annotation(doc, id, {x1, y1, x2, y2});
    if (!moved) {
      // These two engine errors are given the messages refuse_unlisted uses, so the front end sees
      // one wording whichever step notices the problem.
      if (moved.error().kind == engine::PdfErrorKind::ObjectNotFound) return not_an_annotation(kAnnotationNotFound);
      if (moved.error().kind == engine::PdfErrorKind::TypeMismatch) return not_an_annotation(kAnnotationNotDictionary);
      return std::unexpected(engine_error(moved.error()));
    }
    return {};
  });
}

}  // namespace parvela::app
