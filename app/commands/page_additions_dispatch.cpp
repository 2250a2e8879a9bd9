// The page-addition commands: their requests and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/page_additions.h"

namespace parvela::app::dispatch_detail {

namespace {

// Binds the name and request keys of each page-addition command to the function that carries it
// out. An entry joins a command name, a list of typed keys and a lambda; the decoded values reach
// the lambda in key order, and it passes them on with the shared AppState from the Context. The
// handlers hold no logic of their own, so checks on values and the resulting errors come from the
// called functions. No entry names a Run mode, so all take the default of command.
Command add_bates_numbers_command() {
  // Values are matched by position, not name: fontSize arrives as size. Swapping prefix with
  // suffix, or start with digits, in only one of the two lists still compiles, because their types
  // agree.
  return command(
      "add_bates_numbers",
      request(key<std::string>("prefix"), key<std::string>("suffix"), key<std::uint64_t>("start"),
              key<std::uint64_t>("digits"), key<double>("fontSize"), key<std::string>("position")),
      [](Context& c, std::string prefix, std::string suffix, std::uint64_t start, std::uint64_t digits, double size,
         std::string position) { return add_bates_numbers(c.state, prefix, suffix, start, digits, size, position); });
}

Command insert_image_at_command() {
  // The picture travels as base64 text and is handed on undecoded.
  return command("insert_image_at",
                 request(key<std::uint64_t>("pageIndex"), key<double>("x"), key<double>("y"), key<double>("width"),
                         key<double>("height"), key<std::string>("imageBase64")),
                 [](Context& c, std::uint64_t page, double x, double y, double width, double height,
                    std::string image) { return insert_image_at(c.state, page, x, y, width, height, image); });
}

Command transform_placed_image_command() {
  // The geometry keys are newX to newHeight here, but x to height in insert_image_at; a caller
  // cannot reuse one request for the other.
  return command("transform_placed_image",
                 request(key<std::uint64_t>("pageIndex"), key<std::uint64_t>("imageIndex"), key<double>("newX"),
                         key<double>("newY"), key<double>("newWidth"), key<double>("newHeight")),
                 [](Context& c, std::uint64_t page, std::uint64_t image, double x, double y, double width,
                    double height) { return transform_placed_image(c.state, page, image, x, y, width, height); });
}

}  // namespace

CommandList page_addition_command_entries() {
  // The label start is signed, unlike the Bates start, so a negative number can reach
  // set_page_labels.
  return {
      command("add_watermark",
              request(decoded_key<WatermarkParams>("params")),
              [](Context& c, WatermarkParams params) { return add_watermark(c.state, params); }),
      command(
          "add_header_footer",
          request(decoded_key<HeaderFooterConfig>("config")),
          [](Context& c, HeaderFooterConfig config) { return add_header_footer(c.state, config); }),
      command("remove_header_footer", [](Context& c) { return remove_header_footer(c.state); }),
      add_bates_numbers_command(),
      command("set_page_labels", request(key<std::int64_t>("start"), key<std::string>("style")),
              [](Context& c, std::int64_t start, std::string style) { return set_page_labels(c.state, start, style); }),
      insert_image_at_command(),
      command("get_placed_images", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_placed_images(c.state, page); }),
      transform_placed_image_command(),
      command("delete_placed_image", request(key<std::uint64_t>("pageIndex"), key<std::uint64_t>("imageIndex")),
              [](Context& c, std::uint64_t page, std::uint64_t image) {
                return delete_placed_image(c.state, page, image);
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
