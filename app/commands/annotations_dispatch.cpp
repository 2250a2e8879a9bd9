// The annotation and review-package commands: their requests and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/annotations.h"

namespace parvela::app::dispatch_detail {

namespace {

// The keys of a page rectangle: pageIndex, x1, y1, x2, y2 in that order.
Request<std::uint64_t, double, double, double, double> page_rect_request() {
  // The keys reach a handler by position, so a handler for this request must take the page first
  // and then x1, y1, x2, y2. Swapping two of the doubles would still compile.
  return request(key<std::uint64_t>("pageIndex"), key<double>("x1"), key<double>("y1"), key<double>("x2"),
                 key<double>("y2"));
}

// A markup annotation over a page rectangle, with no keys of its own.
Command markup_command(std::string_view name, CommandResult<void> (*add)(AppState&, const PageRectArgs&)) {
  // Lets the three markup commands share one request and one handler; only the name and the
  // function called differ.
  return command(name, page_rect_request(),
                 [add](Context& c, std::uint64_t page, double x1, double y1, double x2, double y2) {
                   // The braces build a PageRectArgs by position, so this order must match its
                   // fields. The function pointer is captured by value, since `add` itself is gone
                   // by the time the handler runs.
                   return add(c.state, {page, x1, y1, x2, y2});
                 });
}

// A measurement over a page rectangle, with its label.
Command measurement_command(std::string_view name,
                            CommandResult<void> (*add)(AppState&, const PageRectArgs&, std::string)) {
  // Spells the rectangle keys out again because the label has to follow them in the same request.
  // The label comes last in the handler too.
  return command(name,
                 request(key<std::uint64_t>("pageIndex"), key<double>("x1"), key<double>("y1"), key<double>("x2"),
                         key<double>("y2"), key<std::string>("label")),
                 [add](Context& c, std::uint64_t page, double x1, double y1, double x2, double y2, std::string label) {
                   // The handler owns its copy of the label and has no further use for it, so it
                   // is handed on without another copy.
                   return add(c.state, {page, x1, y1, x2, y2}, std::move(label));
                 });
}

// Answers with text the package wrote itself. A failed export keeps its own error, such as no open
// document, while a failure to serialize is reported as an internal error.
Answer package_answer(CommandResult<ReviewPackage> package) {
  if (!package) return Answer::error(std::move(package).error());
  auto text = package->serialize();
  if (!text) return Answer::error(internal_error_text(text.error().display()));
  return Answer::value(std::move(*text));
}

// This request carries a corner and a size where the markup requests carry two corners. The
// dynamic text is optional and reaches the stamp drawing as an empty optional when it is left out.
Command add_stamp_command() {
  return command("add_stamp_annotation",
                 request(key<std::uint64_t>("pageIndex"), key<double>("x"), key<double>("y"), key<double>("width"),
                         key<double>("height"), key<std::string>("stampType"), key<std::string>("colorTheme"),
                         key<std::optional<std::string>>("dynamicText")),
                 [](Context& c, std::uint64_t page, double x, double y, double width, double height, std::string type,
                    std::string theme, std::optional<std::string> dynamic) {
                   // Page, position and size come first, then the two names. The stamp type and
                   // colour theme are both strings, so swapping them would compile and draw the
                   // wrong stamp.
                   return add_stamp_annotation(c.state, page, x, y, width, height, type, theme, dynamic);
                 });
}

// The keys are named newX1 to newY2 because they give the rectangle after the move. The object
// number and generation together name the annotation; the page index is passed on although
// move_annotation does not use it.
Command move_annotation_command() {
  return command("move_annotation",
                 request(key<std::uint64_t>("pageIndex"), key<std::uint64_t>("objId"), key<std::uint16_t>("objGen"),
                         key<double>("newX1"), key<double>("newY1"), key<double>("newX2"), key<double>("newY2")),
                 [](Context& c, std::uint64_t page, std::uint64_t id, std::uint16_t gen, double x1, double y1,
                    double x2, double y2) { return move_annotation(c.state, page, id, gen, x1, y1, x2, y2); });
}

}  // namespace

// Ties the names the front end sends to their handlers. In each entry the request's keys and the
// handler's parameters must agree in order and type. No run mode is given, so these commands take
// the default, unlike the AI commands, which ask for the task pool. The export handler returns a
// finished Answer, so the name of its answer type is written out by hand.
CommandList annotation_command_entries() {
  return {
      command("get_annotations", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_annotations(c.state, page); }),
      command("get_all_comments", [](Context& c) { return get_all_comments(c.state); }),
      markup_command("add_highlight", &add_highlight),
      markup_command("add_underline_annotation", &add_underline_annotation),
      markup_command("add_strikeout_annotation", &add_strikeout_annotation),
      command("add_note",
              request(key<std::uint64_t>("pageIndex"), key<double>("x"), key<double>("y"), key<std::string>("text")),
              [](Context& c, std::uint64_t page, double x, double y, std::string text) {
                // A note has a point and no size; add_note sets the box.
                return add_note(c.state, page, x, y, text);
              }),
      command("add_link",
              request(key<std::uint64_t>("pageIndex"), key<double>("x1"), key<double>("y1"), key<double>("x2"),
                      key<double>("y2"), key<std::string>("uri")),
              [](Context& c, std::uint64_t page, double x1, double y1, double x2, double y2, std::string uri) {
                // The address is passed on as typed; add_link trims and checks it before anything
                // is edited.
                return add_link(c.state, {page, x1, y1, x2, y2}, uri);
              }),
      measurement_command("add_measurement_line", &add_measurement_line),
      measurement_command("add_measurement_area", &add_measurement_area),
      command("add_free_text",
              request(key<std::uint64_t>("pageIndex"), key<double>("x1"), key<double>("y1"), key<double>("x2"),
                      key<double>("y2"), key<std::string>("text"), key<double>("fontSize")),
              [](Context& c, std::uint64_t page, double x1, double y1, double x2, double y2, std::string text,
                 double size) {
                // The font size goes straight to the engine, with no range check on the way.
                return add_free_text(c.state, {page, x1, y1, x2, y2}, text, size);
              }),
      add_stamp_command(),
      command("delete_annotation",
              request(key<std::uint64_t>("pageIndex"), key<std::uint64_t>("objId"), key<std::uint16_t>("objGen")),
              [](Context& c, std::uint64_t page, std::uint64_t id, std::uint16_t gen) {
                // The page index counts here, unlike in a move: it selects the page whose list
                // must hold the object.
                return delete_annotation(c.state, page, id, gen);
              }),
      move_annotation_command(),
      command("export_review_package", [](Context& c) { return package_answer(export_review_package(c.state)); })
          .answers("R.ReviewPackage"),
      command("import_review_package",
              request(decoded_key<ReviewPackage>("package"),
                      key<std::optional<bool>>("merge"), key<std::optional<bool>>("allowMismatch")),
              [](Context& c, ReviewPackage package, std::optional<bool> merge, std::optional<bool> mismatch) {
                // The package arrives already decoded, so the handler works with a ReviewPackage
                // and not with text. The two flags stay optional here, and import_review_package
                // sets their defaults.
                return import_review_package(c.state, package, merge, mismatch);
              }),
      command("save_review_package", request(key<std::string>("path")),
              [](Context& c, std::string path) { return save_review_package(c.state, path); }),
      command("load_review_package",
              request(key<std::string>("path"), key<std::optional<bool>>("merge"),
                      key<std::optional<bool>>("allowMismatch")),
              [](Context& c, std::string path, std::optional<bool> merge, std::optional<bool> mismatch) {
                // Differs from an import only in where the package comes from: a path on disk in
                // place of the request itself.
                return load_review_package(c.state, path, merge, mismatch);
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
