// The page-addition commands: their argument readers and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>

#include "app/commands/page_additions.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<std::optional<PlacedImage>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<PlacedImage>> : std::true_type {};

namespace {

template <class Record>
CommandResult<Record> record_of(const Context& c) {
  auto record = Record::decode_arg(c.call.name, c.args);
  if (!record) return invalid_args(record.error().display());
  return std::move(*record);
}

}  // namespace

CommandList page_addition_command_entries() {
  return legacy({
      {"add_watermark",
       {false, [](Context& c) {
          auto params = record_of<WatermarkParams>(c);
          if (!params) return Answer::error(std::move(params).error());
          return reply(add_watermark(c.state, *params));
        }}},
      {"add_header_footer",
       {false, [](Context& c) {
          auto config = record_of<HeaderFooterConfig>(c);
          if (!config) return Answer::error(std::move(config).error());
          return reply(add_header_footer(c.state, *config));
        }}},
      {"remove_header_footer", {false, [](Context& c) { return reply(remove_header_footer(c.state)); }}},
      {"add_bates_numbers",
       {false, [](Context& c) {
          PV_ARG(prefix, std::string, "prefix");
          PV_ARG(suffix, std::string, "suffix");
          PV_ARG(start, std::uint64_t, "start");
          PV_ARG(digits, std::uint64_t, "digits");
          PV_ARG(size, double, "fontSize");
          PV_ARG(position, std::string, "position");
          return reply(add_bates_numbers(c.state, *prefix, *suffix, *start, *digits, *size, *position));
        }}},
      {"set_page_labels",
       {false, [](Context& c) {
          PV_ARG(start, std::int64_t, "start");
          PV_ARG(style, std::string, "style");
          return reply(set_page_labels(c.state, *start, *style));
        }}},
      {"insert_image_at",
       {false, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          PV_ARG(image, std::string, "imageBase64");
          return reply(insert_image_at(c.state, *page, *x, *y, *width, *height, *image));
        }}},
      {"get_placed_images",
       {false, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          return reply(get_placed_images(c.state, *page));
        }}},
      {"transform_placed_image",
       {false, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(image, std::uint64_t, "imageIndex");
          PV_ARG(x, double, "newX");
          PV_ARG(y, double, "newY");
          PV_ARG(width, double, "newWidth");
          PV_ARG(height, double, "newHeight");
          return reply(transform_placed_image(c.state, *page, *image, *x, *y, *width, *height));
        }}},
      {"delete_placed_image",
       {false, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(image, std::uint64_t, "imageIndex");
          return reply(delete_placed_image(c.state, *page, *image));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
