// PNG output of rendered pixels: 8-bit RGBA or grey, one IDAT, no row
// filtering.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// Straight-alpha RGBA rows from the top, width * 4 bytes each. Rows the
// buffer does not fully hold are written transparent black.
Result<Bytes> encode_png_rgba(std::uint32_t width, std::uint32_t height, ByteSpan pixels);
// The same PNG, built in the pixel buffer itself (which it consumes): no
// second page-sized buffer is made. A buffer reserved with `height` bytes
// to spare is not even reallocated.
Result<Bytes> encode_png_rgba_in_place(std::uint32_t width, std::uint32_t height, Bytes&& pixels);

// The same PNG from rows produced in order from the top: `row(y, out)`
// writes the width * 4 bytes of row y. No page-sized buffer besides the
// compressor's input is made, and nothing is cleared before it is written.
Result<Bytes> encode_png_rgba_rows(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::uint32_t, std::uint8_t*)>& row);

// An 8-bit greyscale PNG from rows produced in order from the top:
// `row(y, out)` writes the width bytes of row y.
Result<Bytes> encode_png_gray_rows(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::uint32_t, std::uint8_t*)>& row);

// Appends one chunk: length, type, data, CRC-32 of type and data.
void png_write_chunk(Bytes& out, std::string_view type, ByteSpan data);

// The PNG CRC-32 table (reflected polynomial 0xEDB88320), built once.
const std::array<std::uint32_t, 256>& crc32_table();

}  // namespace parvela::engine
