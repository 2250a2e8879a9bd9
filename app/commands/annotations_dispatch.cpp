// The annotation and review-package commands: their argument readers and
// answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/annotations.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<std::vector<AnnotationInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<CommentInfo>> : std::true_type {};

namespace {

// pageIndex, x1, y1, x2, y2 in that order.
CommandResult<PageRectArgs> page_rect(Context& c) {
  auto page = arg<std::uint64_t>(c, "pageIndex");
  if (!page) return std::unexpected(std::move(page).error());
  PageRectArgs r{*page};
  for (auto [key, out] : {std::pair{"x1", &r.x1}, {"y1", &r.y1}, {"x2", &r.x2}, {"y2", &r.y2}}) {
    auto v = arg<double>(c, key);
    if (!v) return std::unexpected(std::move(v).error());
    *out = *v;
  }
  return r;
}

#define PV_RECT(var)             \
  auto var = page_rect(c);       \
  if (!var) return Answer::error(std::move(var).error())

Answer package_answer(CommandResult<ReviewPackage> package) {
  if (!package) return Answer::error(std::move(package).error());
  auto text = package->serialize();
  if (!text) return Answer::error(internal_error_text(text.error().display()));
  return Answer::value(std::move(*text));
}

}  // namespace

CommandList annotation_command_entries() {
  return legacy({
      {"get_annotations",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          return reply(get_annotations(c.state, *index));
        }}},
      {"get_all_comments", {false, [](Context& c) { return reply(get_all_comments(c.state)); }}},
      {"add_highlight", {false, [](Context& c) {
          PV_RECT(r);
          return reply(add_highlight(c.state, *r));
        }}},
      {"add_underline_annotation", {false, [](Context& c) {
          PV_RECT(r);
          return reply(add_underline_annotation(c.state, *r));
        }}},
      {"add_strikeout_annotation", {false, [](Context& c) {
          PV_RECT(r);
          return reply(add_strikeout_annotation(c.state, *r));
        }}},
      {"add_note",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(text, std::string, "text");
          return reply(add_note(c.state, *index, *x, *y, *text));
        }}},
      {"add_link",
       {false, [](Context& c) {
          PV_RECT(r);
          PV_ARG(uri, std::string, "uri");
          return reply(add_link(c.state, *r, *uri));
        }}},
      {"add_measurement_line",
       {false, [](Context& c) {
          PV_RECT(r);
          PV_ARG(label, std::string, "label");
          return reply(add_measurement_line(c.state, *r, *label));
        }}},
      {"add_measurement_area",
       {false, [](Context& c) {
          PV_RECT(r);
          PV_ARG(label, std::string, "label");
          return reply(add_measurement_area(c.state, *r, *label));
        }}},
      {"add_free_text",
       {false, [](Context& c) {
          PV_RECT(r);
          PV_ARG(text, std::string, "text");
          PV_ARG(size, double, "fontSize");
          return reply(add_free_text(c.state, *r, *text, *size));
        }}},
      {"add_stamp_annotation",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          PV_ARG(type, std::string, "stampType");
          PV_ARG(theme, std::string, "colorTheme");
          PV_ARG(dynamic, std::optional<std::string>, "dynamicText");
          return reply(add_stamp_annotation(c.state, *index, *x, *y, *width, *height, *type, *theme, *dynamic));
        }}},
      {"delete_annotation",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(id, std::uint64_t, "objId");
          PV_ARG(gen, std::uint16_t, "objGen");
          return reply(delete_annotation(c.state, *index, *id, *gen));
        }}},
      {"move_annotation",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(id, std::uint64_t, "objId");
          PV_ARG(gen, std::uint16_t, "objGen");
          PV_ARG(x1, double, "newX1");
          PV_ARG(y1, double, "newY1");
          PV_ARG(x2, double, "newX2");
          PV_ARG(y2, double, "newY2");
          return reply(move_annotation(c.state, *index, *id, *gen, *x1, *y1, *x2, *y2));
        }}},
      {"export_review_package", {false, [](Context& c) { return package_answer(export_review_package(c.state)); }}},
      {"import_review_package",
       {false, [](Context& c) {
          auto package = ReviewPackage::decode_arg(c.call.name, c.args);
          if (!package) return Answer::error({ErrorCode::kInvalidArgument, package.error().display()});
          PV_ARG(merge, std::optional<bool>, "merge");
          PV_ARG(mismatch, std::optional<bool>, "allowMismatch");
          return reply(import_review_package(c.state, *package, *merge, *mismatch));
        }}},
      {"save_review_package",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(save_review_package(c.state, *path));
        }}},
      {"load_review_package",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          PV_ARG(merge, std::optional<bool>, "merge");
          PV_ARG(mismatch, std::optional<bool>, "allowMismatch");
          return reply(load_review_package(c.state, *path, *merge, *mismatch));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
