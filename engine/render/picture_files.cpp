// BMP and GIF pictures read into samples, for documents that place them
// (word-processor files carry them beside PNG and JPEG).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/render/images.h"

namespace parvela::engine {

namespace {

// Turns the bytes of a BMP or GIF file into a SourceImage of 8-bit RGB samples, rows from the top,
// with an optional alpha plane of one byte per pixel. Both readers check the signature, then the
// declared size against the shared decoded-size limit, and only then allocate pixel storage. The
// BMP path reads rows in place from the file, through a palette or channel masks. The GIF path
// joins the data sub-blocks, expands them to colour indices and paints those onto a screen-sized
// canvas. Malformed headers and truncated blocks come back as errors, while GIF code data that
// breaks off still gives a picture. No state is kept between calls.
PdfError bmp_error(std::string_view what) { return PdfError::invalid_argument("BMP: " + std::string(what)); }
PdfError gif_error(std::string_view what) { return PdfError::invalid_argument("GIF: " + std::string(what)); }

// Little-endian read with no bounds check: the caller must already know that at + 1 (at + 3 for
// le32) lies inside the span.
std::uint32_t le16(ByteSpan d, std::size_t at) { return d[at] | (std::uint32_t{d[at + 1]} << 8); }
std::uint32_t le32(ByteSpan d, std::size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

// A picture's pixel count within what PNG pictures may decode to.
bool size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // Capping each side at 24 bits keeps the product below 2^48 before the small per-pixel factor,
  // so the 64-bit multiplication cannot wrap and slip under the limit.
  return width > 0 && height > 0 && width <= 0xFFFFFF && height <= 0xFFFFFF &&
         width * height * bytes_per_pixel <= kMaxPngDecodedBytes;
}

// The value of a channel masked out of a pixel, scaled to 8 bits.
std::uint8_t masked(std::uint32_t pixel, std::uint32_t mask) {
  // An absent channel reads as 0, and the early return also keeps the loop below from searching
  // for a set bit that does not exist.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const std::uint32_t max = mask >> shift;
  // For mask 0x7C00 the shift is 10 and max is 31, so a field of 16 gives 16 * 255 / 31 = 131, and
  // a full field of 31 gives exactly 255.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

// Validates every offset it will use before the pixel loop, which then indexes without checks. The
// 54-byte minimum covers the fixed fields read up to offset 49.
Result<SourceImage> read_bmp(Bytes file) {
  const ByteSpan d(file);
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return std::unexpected(bmp_error("not a BMP file"));
  const std::uint32_t pixels_at = le32(d, 10);
  const std::uint32_t header = le32(d, 14);
  if (header < 40 || 14 + std::uint64_t{header} > d.size()) return std::unexpected(bmp_error("unsupported header"));
  const auto width = static_cast<std::int32_t>(le32(d, 18));
  const auto height = static_cast<std::int32_t>(le32(d, 22));
  const std::uint32_t bpp = le16(d, 28);
  const std::uint32_t compression = le32(d, 30);
  std::uint32_t colors = le32(d, 46);
  const bool top_down = height < 0;
  // A negative width becomes 0 so that size_allowed refuses it. A negative height is legal and
  // means the rows are stored from the top.
  const std::uint64_t w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
  // Widened to 64 bits before negating, because the most negative 32-bit height has no positive
  // 32-bit counterpart.
  const std::uint64_t h = top_down ? static_cast<std::uint64_t>(-std::int64_t{height}) : static_cast<std::uint64_t>(height);
  if (!size_allowed(w, h, 3)) return std::unexpected(bmp_error("bad size"));
  // Uncompressed rows only, or 16/32-bit rows with channel masks.
  if (!(compression == 0 || (compression == 3 && (bpp == 16 || bpp == 32)))) {
    return std::unexpected(bmp_error("compressed pictures are not read"));
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return std::unexpected(bmp_error("unsupported bit depth"));
  }
  std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
  if (bpp == 16) red = 0x7C00, green = 0x03E0, blue = 0x001F;
  if (compression == 3) {
    // The masks follow a 40-byte header, or sit inside a longer one.
    if (14 + 40 + 12 > d.size()) return std::unexpected(bmp_error("truncated masks"));
    red = le32(d, 54), green = le32(d, 58), blue = le32(d, 62);
    if (header >= 56 && 14 + 56 <= d.size()) alpha = le32(d, 66);
  } else if (bpp == 32 && header >= 56) {
    // Offset 66 is within the file here: a header of at least 56 bytes has already been checked to
    // fit after the 14-byte file header.
    alpha = le32(d, 66);
  }
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    // A count of 0 stands for the full palette, and a larger count than the depth can address is
    // cut to it, so 4-bit pictures read at most 16 entries.
    if (colors == 0 || colors > (1u << bpp)) colors = 1u << bpp;
    const std::uint64_t at = 14 + std::uint64_t{header};
    if (at + std::uint64_t{colors} * 4 > d.size()) return std::unexpected(bmp_error("truncated palette"));
    for (std::uint32_t i = 0; i < colors; ++i) {
      const std::size_t p = static_cast<std::size_t>(at) + i * 4;
      // Entries are stored blue, green, red and a fourth byte that is ignored, hence the reversed
      // order.
      palette.push_back({d[p + 2], d[p + 1], d[p]});
    }
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits need 15 bytes and take (120 +
  // 31) / 32 * 4 = 16.
  const std::uint64_t row_bytes = (w * bpp + 31) / 32 * 4;
  // Testing pixels_at first keeps the subtraction from wrapping below zero.
  if (pixels_at > d.size() || row_bytes * h > d.size() - pixels_at) return std::unexpected(bmp_error("truncated pixels"));
  SourceImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.kind = SourceImageKind::Rgb;
  out.data.resize(static_cast<std::size_t>(w * h * 3));
  if (alpha != 0) out.alpha = Bytes(static_cast<std::size_t>(w * h), 255);
  for (std::uint64_t y = 0; y < h; ++y) {
    // Bottom-up files hold the last row first, so output row 0 comes from stored row h - 1.
    const std::uint64_t source_row = top_down ? y : h - 1 - y;
    const std::uint8_t* row = d.data() + pixels_at + source_row * row_bytes;
    std::uint8_t* o = out.data.data() + y * w * 3;
    for (std::uint64_t x = 0; x < w; ++x, o += 3) {
      if (bpp <= 8) {
        const std::uint64_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and takes the
        // high half of the byte, while x = 1 shifts by 0 and takes the low half.
        const std::uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index beyond a short palette falls back to entry 0, which exists because colors is at
        // least 1.
        const auto& c = index < palette.size() ? palette[index] : palette[0];
        o[0] = c[0], o[1] = c[1], o[2] = c[2];
        continue;
      }
      std::uint32_t pixel = 0;
      if (bpp == 16) pixel = row[x * 2] | (std::uint32_t{row[x * 2 + 1]} << 8);
      if (bpp == 24) pixel = row[x * 3] | (std::uint32_t{row[x * 3 + 1]} << 8) | (std::uint32_t{row[x * 3 + 2]} << 16);
      if (bpp == 32) pixel = le32(ByteSpan(row, static_cast<std::size_t>(row_bytes)), static_cast<std::size_t>(x * 4));
      o[0] = masked(pixel, red), o[1] = masked(pixel, green), o[2] = masked(pixel, blue);
      if (out.alpha) (*out.alpha)[static_cast<std::size_t>(y * w + x)] = masked(pixel, alpha);
    }
  }
  return out;
}

namespace {

// The data sub-blocks after `at`, joined; `at` moves past their terminator.
std::optional<Bytes> gif_sub_blocks(ByteSpan d, std::size_t& at) {
  Bytes out;
  while (at < d.size()) {
    const std::size_t n = d[at++];
    if (n == 0) return out;
    // Compared with the bytes remaining, so a sub-block running past the end fails instead of
    // being cut short.
    if (n > d.size() - at) return std::nullopt;
    out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return std::nullopt;
}

// GIF's variable-length LZW: `count` colour indices, or none when the data
// is broken before they are all there (what came is kept, the rest 0).
std::vector<std::uint8_t> gif_lzw(ByteSpan data, int min_code_size, std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  constexpr int kMaxCodes = 4096;
  // Each code from clear + 2 up is stored as the code it extends plus one last index; first caches
  // the index its string starts with.
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  for (int i = 0; i < clear; ++i) suffix[i] = first[i] = static_cast<std::uint8_t>(i);
  int size = min_code_size + 1;
  int next = clear + 2;
  int previous = -1;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t pos = 0;
  std::vector<std::uint8_t> stack;
  while (out.size() < count) {
    while (held < size && pos < data.size()) {
      bits |= std::uint32_t{data[pos++]} << held;
      held += 8;
    }
    // The data ran out in the middle of a code; the indices so far are kept.
    if (held < size) break;
    const int code = static_cast<int>(bits & ((1u << size) - 1));
    bits >>= size;
    held -= size;
    if (code == clear) {
      size = min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      // The first code after a clear must be a plain colour index, since no strings are defined
      // yet.
      if (code >= clear) break;
      out.push_back(static_cast<std::uint8_t>(code));
      previous = code;
      continue;
    }
    int walk = code;
    std::uint8_t head;
    if (code < next) {
      head = first[code];
    } else if (code == next) {
      // This code is the very entry about to be defined: the previous string followed by its own
      // first index. With a minimum size of 2, the codes 4, 1, 6 clear the table, give 1, then
      // give 1 1.
      head = first[previous];
      walk = previous;
    } else {
      break;  // a code not yet defined: broken data
    }
    stack.clear();
    if (code == next) stack.push_back(head);
    // Walks from the last index to the first, so the stack is emitted in reverse. It ends because
    // each prefix is a smaller code than its entry.
    while (walk >= clear + 2) {
      stack.push_back(suffix[walk]);
      walk = prefix[walk];
    }
    stack.push_back(static_cast<std::uint8_t>(walk));
    for (auto it = stack.rbegin(); it != stack.rend() && out.size() < count; ++it) out.push_back(*it);
    if (next < kMaxCodes) {
      prefix[next] = static_cast<std::uint16_t>(previous);
      suffix[next] = head;
      first[next] = first[previous];
      ++next;
      // Codes widen as soon as the next one no longer fits: at 3 bits, defining code 7 makes next
      // 8 and the size 4. A full table stays at 12 bits and gains no entries until a clear.
      if (next == (1 << size) && size < 12) ++size;
    }
    previous = code;
  }
  // Padding guarantees exactly count entries, which read_gif relies on when it indexes by row and
  // column.
  out.resize(count, 0);
  return out;
}

}  // namespace

Result<SourceImage> read_gif(Bytes file) {
  const ByteSpan d(file);
  if (d.size() < 13 || !(d[0] == 'G' && d[1] == 'I' && d[2] == 'F')) return std::unexpected(gif_error("not a GIF file"));
  const std::uint32_t screen_w = le16(d, 6), screen_h = le16(d, 8);
  if (!size_allowed(screen_w, screen_h, 4)) return std::unexpected(gif_error("bad size"));
  const std::uint8_t flags = d[10];
  std::size_t at = 13;
  std::vector<std::array<std::uint8_t, 3>> global;
  if (flags & 0x80) {
    const std::size_t n = std::size_t{2} << (flags & 7);
    if (at + n * 3 > d.size()) return std::unexpected(gif_error("truncated colour table"));
    for (std::size_t i = 0; i < n; ++i) global.push_back({d[at + i * 3], d[at + i * 3 + 1], d[at + i * 3 + 2]});
    at += n * 3;
  }
  std::optional<std::uint8_t> transparent;
  while (at < d.size()) {
    const std::uint8_t kind = d[at++];
    if (kind == 0x3B) break;  // trailer before any image
    if (kind == 0x21) {
      if (at >= d.size()) break;
      const std::uint8_t label = d[at++];
      // Remembers the transparent index for the image that follows. Here at still points to the
      // sub-block's length byte, so the flags are at + 1 and the index at + 4; gif_sub_blocks then
      // skips the whole extension.
      if (label == 0xF9 && at + 5 < d.size() && d[at] >= 4 && (d[at + 1] & 1)) transparent = d[at + 4];
      if (!gif_sub_blocks(d, at)) return std::unexpected(gif_error("truncated extension"));
      continue;
    }
    if (kind != 0x2C) return std::unexpected(gif_error("unknown block"));
    // The first image: its place on the screen, its colours, its indices.
    if (at + 9 > d.size()) return std::unexpected(gif_error("truncated image"));
    const std::uint32_t left = le16(d, at), top = le16(d, at + 2), w = le16(d, at + 4), h = le16(d, at + 6);
    const std::uint8_t image_flags = d[at + 8];
    at += 9;
    // The frame's own size is the file's word too: held to the same bound.
    if (!size_allowed(w, h, 4)) return std::unexpected(gif_error("bad frame size"));
    // The global table is the default; a table carried by the image replaces it entirely.
    std::vector<std::array<std::uint8_t, 3>> colours = global;
    if (image_flags & 0x80) {
      const std::size_t n = std::size_t{2} << (image_flags & 7);
      if (at + n * 3 > d.size()) return std::unexpected(gif_error("truncated colour table"));
      colours.clear();
      for (std::size_t i = 0; i < n; ++i) colours.push_back({d[at + i * 3], d[at + i * 3 + 1], d[at + i * 3 + 2]});
      at += n * 3;
    }
    if (colours.empty() || at >= d.size()) return std::unexpected(gif_error("no colours"));
    const int min_code_size = d[at++];
    if (min_code_size < 2 || min_code_size > 8) return std::unexpected(gif_error("bad code size"));
    auto data = gif_sub_blocks(d, at);
    if (!data) return std::unexpected(gif_error("truncated image data"));
    const std::vector<std::uint8_t> indices = gif_lzw(*data, min_code_size, std::size_t{w} * h);
    // Interlaced images store rows in four passes.
    std::vector<std::uint32_t> row_of(h);
    if (image_flags & 0x40) {
      std::uint32_t r = 0;
      // For 10 rows the stored order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
        for (std::uint32_t y = start; y < h; y += step) row_of[r++] = y;
      }
    } else {
      for (std::uint32_t y = 0; y < h; ++y) row_of[y] = y;
    }
    SourceImage out;
    out.width = screen_w;
    out.height = screen_h;
    out.kind = SourceImageKind::Rgb;
    out.data.assign(std::size_t{screen_w} * screen_h * 3, 255);
    // Outside the image, and where it is transparent, the screen shows
    // through: nothing.
    out.alpha = Bytes(std::size_t{screen_w} * screen_h, 0);
    for (std::uint32_t r = 0; r < h; ++r) {
      const std::uint32_t y = top + row_of[r];
      // Skips rather than stops, because with interlacing a later stored row may lie higher up and
      // still be on the screen.
      if (y >= screen_h) continue;
      for (std::uint32_t x = 0; x < w && left + x < screen_w; ++x) {
        const std::uint8_t index = indices[std::size_t{r} * w + x];
        if (transparent && index == *transparent) continue;
        const auto& c = index < colours.size() ? colours[index] : colours[0];
        const std::size_t p = std::size_t{y} * screen_w + left + x;
        out.data[p * 3] = c[0], out.data[p * 3 + 1] = c[1], out.data[p * 3 + 2] = c[2];
        (*out.alpha)[p] = 255;
      }
    }
    // An opaque picture as large as its screen needs no mask.
    if (!transparent && left == 0 && top == 0 && w >= screen_w && h >= screen_h) out.alpha.reset();
    // Returns after the first image, so further frames are not read.
    return out;
  }
  return std::unexpected(gif_error("no image"));
}

}  // namespace parvela::engine
