// Pages drawn for tests: ours from a PDF text, and other renderers' from the
// PPM files they write.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/render/renderer.h"

namespace parvela::test {

// The first page of the PDF `text` drawn with the default options; a failed
// open or drawing fails the test with the error and gives an empty page.
engine::RenderedPage render_first_page(std::string_view text);

// The binary PPM (P6, maxval 255) at `path`, as opaque RGBA; none when the
// file is not one.
std::optional<engine::RenderedPage> read_ppm(const std::filesystem::path& path);

}  // namespace parvela::test
