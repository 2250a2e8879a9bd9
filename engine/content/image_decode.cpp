/*
 * Decodes JPEG, JPEG 2000, JBIG2 and CCITT fax images into plain sample buffers. The first three
 * go through C libraries, with guard structs that release the library handles on every return,
 * while fax lines are decoded here bit by bit. Declared dimensions are checked against shared
 * limits before output is reserved, and a failure comes back as nullopt or false. decode_jbig2 and
 * decode_ccitt give packed rows, leftmost pixel in the high bit and 1 for white, unless BlackIs1
 * flips the fax rows. Fax data that breaks off still gives a picture, with white rows after the
 * break.
 */
#include "engine/content/image_decode.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

extern "C" {
#include <jbig2.h>
#include <jpeglib.h>
#include <jerror.h>
#include <openjpeg.h>
}

#include "engine/document/document.h"
#include "engine/content/graphics.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

namespace {

// The builtin reports overflow instead of wrapping, so an enormous width times height cannot come
// out as a small number that passes a limit.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The pixel count is tested before it is multiplied by the component count, and both products are
// overflow-checked. A component count of 0 passes the byte limit, so callers rule that out
// themselves.
bool image_size_ok(std::uint64_t width, std::uint64_t height, std::uint64_t components) {
  if (width == 0 || height == 0) return false;
  auto pixels = checked_product(width, height);
  if (!pixels || *pixels > kMaxImagePixels) return false;
  auto bytes = checked_product(*pixels, components);
  return bytes && *bytes <= kMaxImageBytes;
}

// A null result covers missing parameters as well as an object that holds no dictionary;
// integer_entry and bool_entry accept that null and report the entry as absent.
const Dictionary* parms_dict(const Document* document, const Object* parms) {
  if (parms == nullptr) return nullptr;
  return resolve_object(document, *parms).dict_of();
}

// ---- JPEG ----

struct JpegErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to this part, and the handlers cast
  // it to the whole JpegErrorManager.
  jpeg_error_mgr pub;
  // Filled in by run_jpeg_step and valid only while that call is running, so no libjpeg function
  // that may fail should be called outside it.
  std::jmp_buf jump;
  // libjpeg pads a stream that ends early with gray rows and only warns;
  // such an image is treated as undecodable rather than drawn half gray.
  bool truncated = false;
};

// Everything libjpeg touches lives here, in plain data: a fatal error
// longjmps out of the library, and no frame it skips may own anything.
struct JpegJob {
  jpeg_decompress_struct info;
  JpegErrorManager error;
  const unsigned char* input = nullptr;
  unsigned long input_size = 0;
  Bytes* output = nullptr;  // capacity reserved for output_size bytes
  std::size_t output_size = 0;
  // Set once the decompressor exists, so that JpegJobGuard does not destroy a struct libjpeg has
  // not initialised.
  bool created = false;
  // Set after the last row and jpeg_finish_decompress. A step can return early without a libjpeg
  // error, and this flag is how decode_dct tells the difference.
  bool complete = false;
};

// libjpeg requires its error_exit handler not to return. The jump lands in run_jpeg_step, which
// then reports false.
[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}
// Negative levels are warnings and the rest are trace messages. Only the warning for a prematurely
// ended file is recorded; other warnings are ignored and decoding goes on.
void on_jpeg_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<JpegErrorManager*>(info->err)->truncated = true;
  }
}
// Replaces the default handler, which would print to stderr.
void on_jpeg_output(j_common_ptr) {}

// The one place that catches libjpeg's errors: `step` runs under setjmp.
bool run_jpeg_step(JpegJob& job, void (*step)(JpegJob&)) {
  // setjmp returns 0 when it arms the jump and 1 when on_jpeg_error comes back through it. True
  // therefore means only that no fatal error occurred, not that the step did all its work.
  if (setjmp(job.error.jump) != 0) return false;
  step(job);
  return true;
}

// Creating the decompressor sets up info.mem, so the memory limit can only be set afterwards, and
// it has to be in place before the header is read. The err pointer must already be set, because
// creation itself can report an error.
void jpeg_step_header(JpegJob& job) {
  jpeg_create_decompress(&job.info);
  job.created = true;
  job.info.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&job.info, job.input, job.input_size);
  jpeg_read_header(&job.info, TRUE);
}

// Appends rows to the output buffer that decode_dct has reserved. out_color_space and any scaling
// must be settled before this step, since jpeg_start_decompress fixes the output format.
void jpeg_step_pixels(JpegJob& job) {
  jpeg_start_decompress(&job.info);
  const std::size_t stride = std::size_t{job.info.output_width} * static_cast<std::size_t>(job.info.output_components);
  // Compares what libjpeg will really produce with what the caller reserved. If they differ, the
  // rows would not fit the reserved capacity, so the step stops with complete still false.
  if (stride * job.info.output_height != job.output_size || job.output->capacity() < job.output_size) return;
  Bytes& out = *job.output;
  while (job.info.output_scanline < job.info.output_height) {
    // Each row is cleared just before libjpeg fills it, while it is in the
    // cache; within the reserved capacity nothing is allocated here.
    const std::size_t at = out.size();
    // The vector's size grows by one stride a row, so out.size() doubles as the write offset. No
    // reallocation can happen below, which matters because a longjmp may leave this frame in the
    // middle of the loop.
    out.resize(at + stride);
    JSAMPROW row = out.data() + at;
    if (jpeg_read_scanlines(&job.info, &row, 1) != 1) return;
  }
  jpeg_finish_decompress(&job.info);
  job.complete = true;
}

// Runs on every way out of decode_dct, after the steps have returned. It must be declared after
// the job it refers to, so that it is destroyed first.
struct JpegJobGuard {
  JpegJob& job;
  ~JpegJobGuard() {
    if (job.created) jpeg_destroy_decompress(&job.info);
  }
};

// ---- JPEG 2000 ----

struct JpxSource {
  // A view of the caller's bytes, not a copy; they must outlive the stream that reads them.
  ByteSpan data;
  // Stays between 0 and data.size(): the read, skip and seek callbacks all clamp or refuse a move
  // that would leave that range. The subtractions from data.size() rely on it.
  std::size_t position = 0;
};

// Hands over as many bytes as are left, up to n. The value -1 cast to the unsigned size type is
// how OpenJPEG expects the end of the stream to be reported, so a plain 0 would not do.
OPJ_SIZE_T jpx_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* src = static_cast<JpxSource*>(user);
  if (src->position >= src->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t count = std::min<std::size_t>(n, src->data.size() - src->position);
  std::copy_n(src->data.subspan(src->position, count).begin(), count, static_cast<std::uint8_t*>(buffer));
  src->position += count;
  return count;
}

// Moves by a relative distance and returns the distance really moved. A backward move past the
// start is refused with -1, while a forward one stops at the end: with 10 bytes left, a skip of 25
// returns 10.
OPJ_OFF_T jpx_skip(OPJ_OFF_T n, void* user) {
  auto* src = static_cast<JpxSource*>(user);
  if (n < 0) {
    const auto back = static_cast<std::size_t>(-n);
    if (back > src->position) return -1;
    src->position -= back;
    return n;
  }
  const std::size_t left = src->data.size() - src->position;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), left);
  src->position += count;
  return static_cast<OPJ_OFF_T>(count);
}

// Takes an absolute offset. An offset equal to the data size is allowed and leaves the source at
// its end; anything further is refused without moving.
OPJ_BOOL jpx_seek(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<JpxSource*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > src->data.size()) return OPJ_FALSE;
  src->position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

void jpx_quiet(const char*, void*) {}

// Owns the three OpenJPEG objects. Members start out null, so a return halfway through the setup
// in decode_jpx destroys just what has been created by then.
struct JpxHandles {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~JpxHandles() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

// FF 4F opens a bare JPEG 2000 codestream. Everything else is taken for the boxed JP2 form, and if
// it is not that either, reading the header fails.
OPJ_CODEC_FORMAT jpx_format(ByteSpan bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0x4F) return OPJ_CODEC_J2K;
  return OPJ_CODEC_JP2;
}

// A component's value at image pixel (x, y) as an 8-bit sample; components
// stored at a lower resolution are read by pixel repetition.
std::uint8_t jpx_sample(const opj_image_comp_t& comp, std::uint32_t x, std::uint32_t y) {
  // A component with dx of 2 holds one value for two image columns, so x of 4 and 5 both read
  // column 2. The max avoids a division by zero, and the min repeats the last column when the
  // component is narrower than the image. jpx_layout has already ruled out w or h of 0, which
  // would make the subtraction wrap.
  const std::uint32_t cx = std::min(x / std::max<OPJ_UINT32>(comp.dx, 1), comp.w - 1);
  const std::uint32_t cy = std::min(y / std::max<OPJ_UINT32>(comp.dy, 1), comp.h - 1);
  std::int64_t v = comp.data[std::size_t{cy} * comp.w + cx];
  // Signed samples are centred on zero, so half the range is added: at 8 bits, -128 becomes 0 and
  // 127 becomes 255.
  if (comp.sgnd && comp.prec >= 1) v += std::int64_t{1} << (comp.prec - 1);
  // Deep samples lose their low bits: a 12-bit 4095 shifted by 4 gives 255. Shallow ones are
  // stretched to the full range instead: a 4-bit 15 gives 15 * 255 / 15 = 255, and a 4-bit 8 gives
  // 136.
  if (comp.prec > 8) v >>= (comp.prec - 8);
  else if (comp.prec < 8 && comp.prec >= 1) v = v * 255 / ((std::int64_t{1} << comp.prec) - 1);
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Adding 0.5 before the cast, which truncates, rounds to the nearest integer: 170.1 becomes 170
// and 170.6 becomes 171. The clamp must come before the cast, as values outside a byte cannot be
// converted.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// Converts in place from luma and two colour differences centred on 128. With y 100, cb 128 and cr
// 178, red is 100 + 1.402 * 50 = 170. All three inputs are read before the first is overwritten,
// and an alpha byte at the end of a pixel is skipped by the pixel_bytes step.
void sycc_to_rgb(Bytes& pixels, std::size_t pixel_bytes) {
  for (std::size_t i = 0; i + 2 < pixels.size(); i += pixel_bytes) {
    const double y = pixels[i];
    const double cb = pixels[i + 1] - 128.0;
    const double cr = pixels[i + 2] - 128.0;
    pixels[i] = clamp_byte(y + 1.402 * cr);
    pixels[i + 1] = clamp_byte(y - 0.344136 * cb - 0.714136 * cr);
    pixels[i + 2] = clamp_byte(y + 1.772 * cb);
  }
}

// Pointers into the decoded opj_image_t, which stays the owner; a layout is useless once that
// image is destroyed.
struct JpxLayout {
  std::vector<const opj_image_comp_t*> colors;
  const opj_image_comp_t* alpha = nullptr;
};

// Sorts the components into colours and alpha, and checks what jpx_sample relies on: sample data
// that is present and a width and height above 0. One bad component rejects the whole image.
std::optional<JpxLayout> jpx_layout(const opj_image_t& image) {
  JpxLayout layout;
  std::vector<const opj_image_comp_t*> plain;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& comp = image.comps[i];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.prec > 31) return std::nullopt;
    // The first component marked as alpha wins; later ones are dropped and do not end up among the
    // colours.
    if (comp.alpha != 0 && layout.alpha == nullptr) layout.alpha = &comp;
    else if (comp.alpha == 0) plain.push_back(&comp);
  }
  // With a colour space not named in the switch, every non-alpha component counts as a colour.
  std::size_t wanted = plain.size();
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: wanted = 1; break;
    case OPJ_CLRSPC_SRGB:
    case OPJ_CLRSPC_SYCC: wanted = 3; break;
    case OPJ_CLRSPC_CMYK: wanted = 4; break;
    default: break;
  }
  // Too few components for the colour space is an error, while surplus ones are cut off: an sRGB
  // image with five plain components keeps the first three.
  if (wanted == 0 || wanted > plain.size()) return std::nullopt;
  plain.resize(wanted);
  layout.colors = std::move(plain);
  return layout;
}

// Interleaved 8-bit pixels, colours first and alpha last.
std::optional<Bytes> jpx_pixels(const opj_image_t& image, const JpxLayout& layout, std::uint32_t width,
                                std::uint32_t height) {
  // The size is checked again here because the alpha component adds a byte to each pixel and
  // colours may have been dropped since the header was checked.
  const std::size_t pixel_bytes = layout.colors.size() + (layout.alpha ? 1 : 0);
  if (!image_size_ok(width, height, pixel_bytes)) return std::nullopt;
  Bytes out;
  out.reserve(std::size_t{width} * height * pixel_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (const opj_image_comp_t* comp : layout.colors) out.push_back(jpx_sample(*comp, x, y));
      if (layout.alpha) out.push_back(jpx_sample(*layout.alpha, x, y));
    }
  }
  // jpx_layout insists on three colours for this colour space, so the conversion finds its three
  // bytes at the start of each pixel.
  if (image.color_space == OPJ_CLRSPC_SYCC) sycc_to_rgb(out, pixel_bytes);
  return out;
}

// ---- JBIG2 ----

// Counts what the decoder holds and refuses to go past kMaxJbig2Memory, so
// a page or symbol dictionary of absurd declared size fails cleanly.
struct CappedAllocator {
  Jbig2Allocator base;  // first, so the library's pointer is ours
  // The sum of the sizes asked for, without the headers. It does not exceed kMaxJbig2Memory, so
  // subtracting it from the limit cannot wrap.
  std::size_t used = 0;
};

// Room in front of each block for its size, which the free callback is not told. Only a size_t is
// stored, but 16 bytes keep the pointer given to the library aligned to 16 whenever malloc's own
// pointer is.
constexpr std::size_t kAllocHeader = 16;

// The limit is compared by subtraction rather than by adding size to used, since that sum could
// overflow for a huge request.
void* capped_alloc(Jbig2Allocator* allocator, std::size_t size) {
  auto* self = reinterpret_cast<CappedAllocator*>(allocator);
  if (size > kMaxJbig2Memory - self->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  self->used += size;
  return block + kAllocHeader;
}

// The pointer must come from capped_alloc or capped_realloc: the code steps back over the header
// to find both the stored size and the address that malloc returned.
void capped_free(Jbig2Allocator* allocator, void* p) {
  if (p == nullptr) return;
  auto* self = reinterpret_cast<CappedAllocator*>(allocator);
  auto* block = static_cast<unsigned char*>(p) - kAllocHeader;
  self->used -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

// Only growth is tested against the limit. When it returns null, the old block, its header and the
// running total are unchanged, as the library expects of a failed realloc.
void* capped_realloc(Jbig2Allocator* allocator, void* p, std::size_t size) {
  if (p == nullptr) return capped_alloc(allocator, size);
  auto* self = reinterpret_cast<CappedAllocator*>(allocator);
  auto* block = static_cast<unsigned char*>(p) - kAllocHeader;
  const std::size_t old = *reinterpret_cast<std::size_t*>(block);
  if (size > old && size - old > kMaxJbig2Memory - self->used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kAllocHeader));
  if (grown == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(grown) = size;
  // The old size is taken off before the new one is added: with 100 used, growing a block from 40
  // to 60 leaves 120.
  self->used = self->used - old + size;
  return grown + kAllocHeader;
}

void jbig2_quiet(void*, const char*, Jbig2Severity, uint32_t) {}

// The library keeps the address of the allocator inside this struct, so the struct must not be
// copied or moved once a context has been made from it.
struct Jbig2Handles {
  CappedAllocator allocator{{capped_alloc, capped_free, capped_realloc}, 0};
  Jbig2GlobalCtx* globals = nullptr;
  Jbig2Ctx* ctx = nullptr;
  Jbig2Image* page = nullptr;
  ~Jbig2Handles() {
    // The order matters: the page goes back to the context it came from, and the context goes
    // before the globals it may refer to. The allocator, being a member, outlives this body and
    // can still serve the frees.
    if (page) jbig2_release_page(ctx, page);
    if (ctx) jbig2_ctx_free(ctx);
    if (globals) jbig2_global_ctx_free(globals);
  }
};

// Fetches and decodes the shared segments named by the parameters. Missing, mistyped and
// undecodable globals all give nullopt, and decode_jbig2 then goes on without them.
std::optional<Bytes> jbig2_globals(const Document* document, const Object* parms) {
  const Dictionary* dict = parms_dict(document, parms);
  const Object* entry = dict ? dict->get("JBIG2Globals") : nullptr;
  if (entry == nullptr) return std::nullopt;
  const Stream* stream = resolve_object(document, *entry).as_stream();
  if (stream == nullptr) return std::nullopt;
  const HeldBytes stored = stream->data.read();
  auto data = decode_parsed_stream(stream->dict, stored);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Globals are parsed by an ordinary context that is then turned into a global one. On failure
// h.globals stays null and the page is still attempted.
void load_jbig2_globals(Jbig2Handles& h, ByteSpan globals) {
  Jbig2Ctx* ctx = jbig2_ctx_new(&h.allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, jbig2_quiet, nullptr);
  if (ctx == nullptr) return;
  if (jbig2_data_in(ctx, globals.data(), globals.size()) < 0) {
    jbig2_ctx_free(ctx);
    return;
  }
  // This call takes over ctx, so it must not be freed here as well; the Jbig2Handles destructor
  // frees the result.
  h.globals = jbig2_make_global_ctx(ctx);
}

// ---- CCITT fax ----

struct FaxCode {
  // The code as text, first bit read on the left. Leading zeros are significant, which is why it
  // is not stored as a number.
  std::string_view bits;
  std::int16_t value;
};

// Both special values are negative because 0 is a real run length and a real mode; callers reject
// them together by testing for less than 0.
constexpr std::int16_t kFaxInvalid = -1;
constexpr std::int16_t kFaxEol = -2;

// Values up to 63 end a run; the multiples of 64 after them are make-up codes that are added to
// what follows.
constexpr FaxCode kWhiteCodes[] = {
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5}, {"1110", 6},
    {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11}, {"001000", 12}, {"000011", 13},
    {"110100", 14}, {"110101", 15}, {"101010", 16}, {"101011", 17}, {"0100111", 18}, {"0001100", 19},
    {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25},
    {"0010011", 26}, {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36},
    {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51},
    {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55}, {"01011001", 56},
    {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320}, {"00110111", 384},
    {"01100100", 448}, {"01100101", 512}, {"01101000", 576}, {"01100111", 640}, {"011001100", 704},
    {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664}, {"010011011", 1728}};

constexpr FaxCode kBlackCodes[] = {
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5}, {"0010", 6}, {"00011", 7},
    {"000101", 8}, {"000100", 9}, {"0000100", 10}, {"0000101", 11}, {"0000111", 12}, {"00000100", 13},
    {"00000111", 14}, {"000011000", 15}, {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18},
    {"00001100111", 19}, {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22},
    {"00000101000", 23}, {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26},
    {"000011001011", 27}, {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30},
    {"000001101001", 31}, {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34},
    {"000011010011", 35}, {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38},
    {"000011010111", 39}, {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42},
    {"000011011011", 43}, {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46},
    {"000001010111", 47}, {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50},
    {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54},
    {"000000100111", 55}, {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58},
    {"000000101011", 59}, {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728}};

// Make-up codes for long runs, shared by both colours.
constexpr FaxCode kExtendedCodes[] = {
    {"00000001000", 1792}, {"00000001100", 1856}, {"00000001101", 1920}, {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560}, {"000000000001", kFaxEol}};

// The order is tied to the kShift table in FaxLine2d::apply, which is indexed by these values, so
// a new mode must not be inserted in the middle.
enum FaxMode : std::int16_t { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kExtension };

constexpr FaxCode kModeCodes[] = {{"0001", kPass},      {"001", kHorizontal}, {"1", kV0},
                                  {"011", kVR1},        {"000011", kVR2},     {"0000011", kVR3},
                                  {"010", kVL1},        {"000010", kVL2},     {"0000010", kVL3},
                                  {"0000001", kExtension}, {"000000000001", kFaxEol}};

// The longest code in the tables has 13 bits. With the leading 1 an index needs 14 bits, hence a
// table of 16384 entries.
constexpr int kMaxFaxCodeBits = 13;
using FaxLookup = std::array<std::int16_t, std::size_t{1} << (kMaxFaxCodeBits + 1)>;

// Index: the code's bits below a leading 1 bit, so codes of every length
// share one table.
constexpr std::size_t fax_index(std::string_view bits) {
  // For example, "10" becomes binary 110, or 6, while "010" becomes binary 1010, or 10. Without
  // the leading 1 both would be 2.
  std::size_t index = 1;
  for (char c : bits) index = (index << 1) | (c == '1' ? 1u : 0u);
  return index;
}

template <std::size_t N, std::size_t M>
constexpr FaxLookup build_fax_lookup(const FaxCode (&codes)[N], const FaxCode (&shared)[M]) {
  // The table is filled with kFaxInvalid first, because zero-initialised entries would read as
  // valid codes for a run of 0. Codes within one table must not be prefixes of each other, as
  // read_code accepts the first match.
  FaxLookup table{};
  for (auto& v : table) v = kFaxInvalid;
  for (const FaxCode& c : codes) table[fax_index(c.bits)] = c.value;
  for (const FaxCode& c : shared) table[fax_index(c.bits)] = c.value;
  return table;
}

// build_fax_lookup wants two lists and an array cannot have no elements, so this single invalid
// entry serves as the second list for the mode table.
constexpr FaxCode kNoCodes[] = {{"", kFaxInvalid}};
constexpr FaxLookup kWhiteLookup = build_fax_lookup(kWhiteCodes, kExtendedCodes);
constexpr FaxLookup kBlackLookup = build_fax_lookup(kBlackCodes, kExtendedCodes);
constexpr FaxLookup kModeLookup = build_fax_lookup(kModeCodes, kNoCodes);

// Reads single bits, highest bit of each byte first. The position is counted in bits and does not
// pass data_.size() * 8: skip clamps to that limit and align cannot cross it, as it is a multiple
// of 8.
class FaxBits {
 public:
  explicit FaxBits(ByteSpan data) : data_(data) {}

  std::optional<unsigned> next() {
    if (position_ >= data_.size() * 8) return std::nullopt;
    const unsigned bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return bit;
  }
  // Zero bits from here up to the next 1 bit (or the end), at most `limit`.
  std::size_t count_zeros(std::size_t limit) const {
    // Looks ahead on a copy of the position, so the caller can decide whether to consume the
    // zeros.
    std::size_t n = 0;
    std::uint64_t p = position_;
    while (n < limit && p < data_.size() * 8 && ((data_[p / 8] >> (7 - p % 8)) & 1u) == 0) {
      ++n;
      ++p;
    }
    return n;
  }
  bool at_end() const { return position_ >= data_.size() * 8; }
  void skip(std::uint64_t n) { position_ = std::min<std::uint64_t>(position_ + n, data_.size() * 8); }
  // Moves up to the next byte boundary, and stays put when already on one: 9 becomes 16, while 8
  // stays 8.
  void align() { position_ = (position_ + 7) / 8 * 8; }

  // The value of the next code of `table`; kFaxInvalid at the end of the data
  // or on a bit pattern that is no code.
  std::int16_t read_code(const FaxLookup& table) {
    // Grows the index the way fax_index does, one bit at a time, and looks it up after each bit.
    // The bits read are consumed even when no code matches, so a failed line cannot be retried
    // from its start.
    std::size_t index = 1;
    for (int length = 1; length <= kMaxFaxCodeBits; ++length) {
      auto bit = next();
      if (!bit) return kFaxInvalid;
      index = (index << 1) | *bit;
      const std::int16_t value = table[index];
      if (value != kFaxInvalid) return value;
    }
    return kFaxInvalid;
  }

 private:
  ByteSpan data_;
  std::uint64_t position_ = 0;
};

// One run of one colour: make-up codes followed by a terminating code.
std::optional<std::uint32_t> read_fax_run(FaxBits& bits, bool black) {
  // A white run of 70 arrives as 11011 for 64 and then 1110 for 6. The total is kept in 64 bits so
  // that a long chain of make-up codes is caught by the limit below before it is narrowed.
  std::uint64_t total = 0;
  for (;;) {
    const std::int16_t code = bits.read_code(black ? kBlackLookup : kWhiteLookup);
    // Catches the end of the data, an unknown pattern and an end-of-line code inside a run.
    if (code < 0) return std::nullopt;
    total += static_cast<std::uint64_t>(code);
    if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (code < 64) return static_cast<std::uint32_t>(total);
  }
}

using FaxChanges = std::vector<std::uint32_t>;

// Returns the columns where the colour changes, starting from white. For 8 columns, runs of 3
// white, 2 black and 3 white give {3, 5, 8}. A line that begins black has a white run of 0 first,
// so its list starts with 0.
std::optional<FaxChanges> read_fax_line_1d(FaxBits& bits, std::uint32_t columns) {
  FaxChanges changes;
  std::uint64_t position = 0;
  bool black = false;
  while (position < columns) {
    auto run = read_fax_run(bits, black);
    if (!run) return std::nullopt;
    // Runs of length 0 add a change without moving the position, so the loop needs this bound
    // besides the column test.
    if (changes.size() > std::size_t{columns} + 2) return std::nullopt;
    // A run that goes beyond the line is cut at its edge instead of failing the line.
    position = std::min<std::uint64_t>(position + *run, columns);
    changes.push_back(static_cast<std::uint32_t>(position));
    black = !black;
  }
  return changes;
}

// Two-dimensional coding: every change is placed relative to the line above.
class FaxLine2d {
 public:
  FaxLine2d(const FaxChanges& reference, std::uint32_t columns) : columns_(columns) {
    ref_ = reference;
    // The padding stands for imaginary changes just past the line's end. It lets find_b1 return a
    // valid b1 and b2 even when the line above is empty, as it is for the first line.
    for (int i = 0; i < 3; ++i) ref_.push_back(columns);
  }

  // Reads modes until the line is full. An end-of-line code in place of a mode is negative and so
  // ends the line as a failure, which is how decode_group4 stops at the end-of-data mark. The
  // object serves one line, since the changes are moved out.
  std::optional<FaxChanges> read(FaxBits& bits) {
    while (a0_ < static_cast<std::int64_t>(columns_)) {
      const std::int16_t mode = bits.read_code(kModeLookup);
      if (mode < 0 || mode == kExtension) return std::nullopt;
      if (!apply(mode, bits)) return std::nullopt;
    }
    return std::move(changes_);
  }

 private:
  // Leaves ri_ at the first change right of a0_ that has the needed colour. Even entries turn
  // white to black and odd ones black to white, so the parity must match black_. The backward loop
  // is needed because a left-shifted mode may put a0_ before changes already passed. The ri_ + 2
  // tests keep ref_[ri_ + 1] in range for apply.
  void find_b1() {
    while (ri_ > 0 && static_cast<std::int64_t>(ref_[ri_ - 1]) > a0_) --ri_;
    while (ri_ + 2 < ref_.size() && static_cast<std::int64_t>(ref_[ri_]) <= a0_) ++ri_;
    if ((ri_ % 2 == 1) != black_ && ri_ + 2 < ref_.size()) ++ri_;
  }

  // Changes must not go backwards. Equal ones are allowed, since a run may have length 0, and
  // values beyond the line are cut to columns_.
  bool add_change(std::int64_t at) {
    const std::int64_t floor = changes_.empty() ? 0 : changes_.back();
    // A sound line changes colour at most once per pixel; more is damage
    // (and would let a hostile line grow without bound).
    if (at < floor || changes_.size() > std::size_t{columns_} + 2) return false;
    changes_.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(at, columns_)));
    return true;
  }

  bool apply(std::int16_t mode, FaxBits& bits) {
    find_b1();
    const std::int64_t b1 = ref_[ri_];
    const std::int64_t b2 = ref_[ri_ + 1];
    if (mode == kPass) {
      // Pass mode moves on below b2 without recording a change: the colour stays the same, so the
      // run continues.
      a0_ = b2;
      return true;
    }
    if (mode == kHorizontal) {
      auto first = read_fax_run(bits, black_);
      // The second run is read only if the first succeeded; its colour is the opposite one, and
      // after both the current colour is unchanged.
      auto second = first ? read_fax_run(bits, !black_) : std::nullopt;
      if (!second) return false;
      // a0_ starts at -1, just left of the line, so that a change at column 0 above counts as
      // being to its right. Lengths are measured from column 0, hence the max: runs of 5 and 3 at
      // the start give changes at 5 and 8.
      const std::int64_t a1 = std::max<std::int64_t>(a0_, 0) + *first;
      const std::int64_t a2 = a1 + *second;
      if (!add_change(a1) || !add_change(a2)) return false;
      a0_ = std::min<std::int64_t>(a2, columns_);
      return true;
    }
    static constexpr std::int64_t kShift[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
    // Only the vertical modes arrive here, as read refused kExtension and the first two were
    // handled above. With b1 at 10, kVL2 has value 7 and shift -2, so the change lands at 8.
    const std::int64_t a1 = b1 + kShift[mode];
    if (a1 < 0 || a1 < a0_ || !add_change(a1)) return false;
    a0_ = std::min<std::int64_t>(a1, columns_);
    black_ = !black_;
    return true;
  }

  FaxChanges ref_;
  FaxChanges changes_;
  std::uint32_t columns_;
  // Kept from one mode to the next so that find_b1 does not search the line above from its start
  // each time.
  std::size_t ri_ = 0;
  std::int64_t a0_ = -1;
  bool black_ = false;
};

// Decoded fax lines, one bit a pixel (1 for white), leftmost pixel in the
// most significant bit: an eighth of a plane of bytes, which is made only
// for the callers that ask for one.
class FaxPlane {
 public:
  // Rows are added as they are decoded; rows the data never reaches are
  // white. With a `sink` no plane is kept: each row goes to it as it is
  // decoded, flipped under `black_is_1` as take_bits would give it.
  FaxPlane(std::uint32_t columns, std::uint32_t rows, const FaxRowSink* sink = nullptr, bool black_is_1 = false)
      : columns_(columns), rows_(rows), row_bytes_((std::size_t{columns} + 7) / 8), sink_(sink),
        black_is_1_(black_is_1) {
    // With a sink, bits_ holds a single row that is reused, so the whole plane is not reserved.
    // The sink is held by pointer and must outlive this object.
    if (sink_ == nullptr) bits_.reserve(row_bytes_ * rows);
  }

  bool full() const { return filled_ >= rows_; }

  // Paints only white, since the row starts out as all zero bits, meaning black. Changes {3, 5}
  // over 8 columns set pixels 0 to 2 and 5 to 7, which makes the byte 0xE7. An empty list gives a
  // white row.
  void fill_row(const FaxChanges& changes) {
    if (full()) return;
    const std::size_t start = sink_ != nullptr ? 0 : std::size_t{filled_} * row_bytes_;
    if (sink_ != nullptr) bits_.assign(row_bytes_, 0);
    else bits_.resize(start + row_bytes_, 0);
    const std::span<std::uint8_t> row(bits_.data() + start, row_bytes_);
    std::uint32_t x = 0;
    bool black = false;
    for (std::uint32_t change : changes) {
      const std::uint32_t end = std::min(change, columns_);
      if (end > x && !black) set_white(row, x, end);
      // Keeps x from moving left if a change lies before the previous one.
      x = std::max(x, end);
      black = !black;
    }
    if (x < columns_ && !black) set_white(row, x, columns_);
    ++filled_;
    if (sink_ != nullptr) {
      // In sink mode the row is finished at once, because it is overwritten by the next one; the
      // span passed to the sink is valid only during that call. Without a sink this waits for
      // take_bits.
      finish_row(row);
      (*sink_)(row);
    }
  }

  // With a sink: hands on the white rows the data did not reach.
  void finish_rows() {
    if (sink_ == nullptr) return;
    // One white row is prepared and handed out repeatedly, for each row still missing.
    bits_.assign(row_bytes_, 0xFF);
    finish_row(bits_);
    for (; filled_ < rows_; ++filled_) (*sink_)(bits_);
  }

  // The rows, the unreached ones white, each bit flipped under BlackIs1.
  Bytes take_bits(bool black_is_1) {
    // Growing the buffer appends the missing rows as white before the flip, so they are flipped
    // like the decoded ones. Meant for a plane without a sink, and for one call, as the buffer is
    // moved out.
    bits_.resize(row_bytes_ * rows_, 0xFF);
    black_is_1_ = black_is_1;
    for (std::size_t at = 0; at < bits_.size(); at += row_bytes_) {
      finish_row(std::span<std::uint8_t>(bits_.data() + at, row_bytes_));
    }
    return std::move(bits_);
  }

  // One byte a pixel: 255 white and 0 black (the other way under BlackIs1).
  Bytes take_plane(bool black_is_1) {
    const Bytes bits = take_bits(black_is_1);
    Bytes pixels(std::size_t{columns_} * rows_);
    for (std::size_t y = 0; y < rows_; ++y) {
      const std::uint8_t* row = bits.data() + y * row_bytes_;
      std::uint8_t* out = pixels.data() + y * columns_;
      for (std::size_t x = 0; x < columns_; ++x) out[x] = (row[x / 8] >> (7 - x % 8)) & 1u ? 255 : 0;
    }
    return pixels;
  }

 private:
  // Sets the bits of pixels [x0, x1).
  static void set_white(std::span<std::uint8_t> row, std::uint32_t x0, std::uint32_t x1) {
    // Needs x0 < x1, as x1 - 1 is taken. For [3, 20), head is 0x1F, tail is 0xF0 and the byte
    // between them is filled with 0xFF. When both ends fall in one byte the two masks are combined
    // instead.
    std::size_t first = x0 / 8;
    const std::size_t last = (x1 - 1) / 8;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (x0 % 8));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - (x1 - 1) % 8));
    if (first == last) {
      row[first] |= head & tail;
      return;
    }
    row[first++] |= head;
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(first), row.begin() + static_cast<std::ptrdiff_t>(last),
              std::uint8_t{0xFF});
    row[last] |= tail;
  }

  // Flips a row under BlackIs1; bits past the last column stay clear,
  // whatever the lines said.
  void finish_row(std::span<std::uint8_t> row) const {
    if (black_is_1_) {
      for (auto& b : row) b = static_cast<std::uint8_t>(~b);
    }
    // The masking comes after the flip, which would otherwise turn the spare bits on. With 10
    // columns the last byte keeps its top 2 bits, a mask of 0xC0.
    if (columns_ % 8 != 0) row.back() &= static_cast<std::uint8_t>(0xFFu << (8 - columns_ % 8));
  }

  std::uint32_t columns_;
  std::uint32_t rows_;
  std::size_t row_bytes_;
  const FaxRowSink* sink_;
  bool black_is_1_;
  std::uint32_t filled_ = 0;
  Bytes bits_;
};

// An end-of-line code is at least this many zeros and then a 1; extra zeros in front are fill.
constexpr std::size_t kEolZeros = 11;

// Consumes an end-of-line code (with any fill bits before it) when one
// follows; true when it did.
bool skip_eol(FaxBits& bits) {
  // Looks at no more than 64 bits; a longer stretch of zeros is not taken as an end-of-line and
  // nothing is consumed. The extra 1 in the skip is for the closing 1 bit.
  const std::size_t zeros = bits.count_zeros(64);
  if (zeros < kEolZeros || zeros == 64) return false;
  bits.skip(zeros + 1);
  return true;
}

// Decodes lines until the plane is full, the data ends or a line is damaged. It returns nothing
// because a broken stream is not an error here: the rows so far are kept and the rest stay white.
void decode_group3(FaxBits& bits, const FaxParams& params, FaxPlane& plane) {
  FaxChanges reference;
  while (!plane.full() && !bits.at_end()) {
    bool saw_eol = skip_eol(bits);
    // The end-of-line code may come straight after the last line or after padding to a byte
    // boundary, so it is looked for in both places.
    if (!saw_eol && params.encoded_byte_align) {
      bits.align();
      saw_eol = skip_eol(bits);
    }
    bool two_d = false;
    // With a positive K a tag bit precedes each line: 1 for one-dimensional coding, 0 for coding
    // against the line above. It must be read before the end-of-page test and the line itself.
    if (params.k > 0) {
      auto tag = bits.next();
      if (!tag) return;
      two_d = *tag == 0;
    }
    // A second end-of-line right after the first marks the end of the page.
    if (saw_eol && bits.count_zeros(kEolZeros) >= kEolZeros) return;
    auto line = two_d ? FaxLine2d(reference, params.columns).read(bits) : read_fax_line_1d(bits, params.columns);
    if (!line) return;
    plane.fill_row(*line);
    // Moved only after fill_row has used it; the next two-dimensional line is placed relative to
    // these changes.
    reference = std::move(*line);
  }
}

// Each line is coded against the one before it, the first against an empty list that stands for a
// white line. A line that fails ends the loop, because later lines would have no valid reference.
void decode_group4(FaxBits& bits, const FaxParams& params, FaxPlane& plane) {
  FaxChanges reference;
  while (!plane.full() && !bits.at_end()) {
    if (params.encoded_byte_align) bits.align();
    auto line = FaxLine2d(reference, params.columns).read(bits);
    if (!line) return;
    plane.fill_row(*line);
    reference = std::move(*line);
  }
}

std::optional<std::int64_t> integer_entry(const Document* document, const Dictionary* dict, std::string_view key) {
  const Object* entry = dict ? dict->get(key) : nullptr;
  return entry ? resolve_object(document, *entry).as_integer() : std::nullopt;
}

std::optional<bool> bool_entry(const Document* document, const Dictionary* dict, std::string_view key) {
  const Object* entry = dict ? dict->get(key) : nullptr;
  return entry ? resolve_object(document, *entry).as_bool() : std::nullopt;
}

// Missing, zero and negative values give the fallback, and values too large for 32 bits become the
// largest that fits instead of wrapping to a small one.
std::uint32_t positive_u32(std::optional<std::int64_t> v, std::uint32_t fallback) {
  if (!v || *v <= 0) return fallback;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// ---- DCT ----

bool has_adobe_segment(ByteSpan bytes) {
  // Walks the segments between the two-byte start marker and the scan data, looking for an APP14
  // segment that begins with the expected tag. It gives up at the first byte that is not 0xFF
  // where a marker should be.
  if (bytes.size() < 6) return false;
  std::size_t p = 2;
  while (p + 4 <= bytes.size()) {
    if (bytes[p] != 0xFF) return false;
    const std::uint8_t marker = bytes[p + 1];
    if (marker == 0xDA) return false;
    const std::size_t length = (std::size_t{bytes[p + 2]} << 8) | bytes[p + 3];
    if (marker == 0xEE && p + 9 <= bytes.size() && as_text(bytes.subspan(p + 4, 5)) == "Adobe") return true;
    // The stored length counts its own two bytes but not the marker: FF E0 00 10 means 16, so the
    // walk moves on by 18. A length below 3 moves it by 4, past just the marker and length, so it
    // always advances.
    p += length < 3 ? 4 : 2 + length;
  }
  return false;
}

namespace {

void jpeg_step_scale(JpegJob& job) { jpeg_calc_output_dimensions(&job.info); }

}  // namespace

std::optional<DctOutput> decode_dct(ByteSpan bytes) { return decode_dct(bytes, 1); }

// Runs libjpeg in separate steps, with ordinary C++ work between them, so that no longjmp crosses
// an object with a destructor. The size limits are applied to the full image before any scaling,
// so a picture that is too large is refused at a reduced scale as well.
std::optional<DctOutput> decode_dct(ByteSpan bytes, unsigned scale_denom) {
  if (bytes.empty()) return std::nullopt;
  JpegJob job{};
  JpegJobGuard guard{job};
  job.info.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = on_jpeg_error;
  job.error.pub.emit_message = on_jpeg_message;
  job.error.pub.output_message = on_jpeg_output;
  job.input = bytes.data();
  job.input_size = static_cast<unsigned long>(bytes.size());
  if (!run_jpeg_step(job, jpeg_step_header)) return std::nullopt;

  const int components = job.info.num_components;
  if (components != 1 && components != 3 && components != 4) return std::nullopt;
  if (job.info.data_precision < 2 || job.info.data_precision > 8) return std::nullopt;
  if (!image_size_ok(job.info.image_width, job.info.image_height, static_cast<std::uint64_t>(components))) {
    return std::nullopt;
  }
  // Has to be set after the header, which gives it a default, and before the output starts. It
  // ensures that the output has as many components as the buffer size below assumes.
  job.info.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;

  DctOutput out;
  out.width = job.info.image_width;
  out.height = job.info.image_height;
  if (scale_denom > 1) {
    // libjpeg scales while it transforms each block, so a reduced picture
    // costs a fraction of the full one in time and memory.
    job.info.scale_num = 1;
    job.info.scale_denom = scale_denom;
    if (!run_jpeg_step(job, jpeg_step_scale)) return std::nullopt;
    // Read back from libjpeg rather than computed here, because it chooses the ratio and the
    // rounding, and the buffer must match its numbers.
    out.width = job.info.output_width;
    out.height = job.info.output_height;
  }
  out.components = static_cast<unsigned>(components);
  job.output_size = std::size_t{out.width} * out.height * out.components;
  // Reserved here, outside the steps, so that an allocation failure is not thrown through
  // libjpeg's frames.
  out.samples.reserve(job.output_size);
  job.output = &out.samples;
  if (!run_jpeg_step(job, jpeg_step_pixels) || !job.complete || job.error.truncated) return std::nullopt;
  out.adobe_inverted = components == 4 && has_adobe_segment(bytes);
  return out;
}

std::optional<DctOutput> decode_dct_step(ByteSpan bytes) { return decode_dct_step(bytes, 1); }

// Tries the data as it stands, then once more from the first FF D8 start marker. With 3 stray
// bytes in front, the second try begins at offset 3. A marker at offset 0 means that the first try
// already began there, so repeating it would be pointless.
std::optional<DctOutput> decode_dct_step(ByteSpan bytes, unsigned scale_denom) {
  if (auto out = decode_dct(bytes, scale_denom)) return out;
  if (bytes.size() < 2) return std::nullopt;
  for (std::size_t q = 0; q + 1 < bytes.size(); ++q) {
    if (bytes[q] == 0xFF && bytes[q + 1] == 0xD8) {
      if (q == 0) return std::nullopt;
      return decode_dct(bytes.subspan(q), scale_denom);
    }
  }
  return std::nullopt;
}

// ---- JPX ----

std::optional<JpxOutput> split_jpx_samples(Bytes interleaved, std::uint8_t colors, bool has_alpha) {
  const std::size_t pixel_bytes = std::size_t{colors} + (has_alpha ? 1 : 0);
  if (pixel_bytes == 0 || interleaved.size() % pixel_bytes != 0) return std::nullopt;
  JpxOutput out;
  out.components = colors;
  if (!has_alpha) {
    out.samples = std::move(interleaved);
    return out;
  }
  const std::size_t pixels = interleaved.size() / pixel_bytes;
  out.samples.reserve(pixels * colors);
  Bytes alpha;
  alpha.reserve(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto pixel = ByteSpan(interleaved).subspan(i * pixel_bytes, pixel_bytes);
    out.samples.insert(out.samples.end(), pixel.begin(), pixel.end() - 1);
    alpha.push_back(pixel.back());
  }
  out.alpha = std::move(alpha);
  return out;
}

std::optional<JpxOutput> decode_jpx(ByteSpan bytes, std::uint32_t image_width, std::uint32_t image_height) {
  if (bytes.empty() || !image_size_ok(image_width, image_height, 1)) return std::nullopt;
  // Declared before the handles so that it is destroyed after the stream that points to it.
  JpxSource source{bytes, 0};
  JpxHandles h;
  h.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (h.stream == nullptr) return std::nullopt;
  opj_stream_set_user_data(h.stream, &source, nullptr);
  // OpenJPEG works out from this length how many bytes remain, so it must be set before the header
  // is read.
  opj_stream_set_user_data_length(h.stream, bytes.size());
  opj_stream_set_read_function(h.stream, jpx_read);
  opj_stream_set_skip_function(h.stream, jpx_skip);
  opj_stream_set_seek_function(h.stream, jpx_seek);
  h.codec = opj_create_decompress(jpx_format(bytes));
  if (h.codec == nullptr) return std::nullopt;
  opj_set_info_handler(h.codec, jpx_quiet, nullptr);
  opj_set_warning_handler(h.codec, jpx_quiet, nullptr);
  opj_set_error_handler(h.codec, jpx_quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(h.codec, &parameters)) return std::nullopt;
  if (!opj_read_header(h.stream, h.codec, &h.image) || h.image == nullptr) return std::nullopt;

  // Refuse absurd sizes before the decoder allocates its tiles.
  const opj_image_t& header = *h.image;
  if (header.x1 <= header.x0 || header.y1 <= header.y0 || header.numcomps == 0) return std::nullopt;
  const std::uint32_t width = header.x1 - header.x0;
  const std::uint32_t height = header.y1 - header.y0;
  if (!image_size_ok(width, height, header.numcomps)) return std::nullopt;

  if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream)) return std::nullopt;
  auto layout = jpx_layout(*h.image);
  // The count is narrowed to eight bits below, so more than 255 colours have to be refused here.
  if (!layout || layout->colors.size() > 255) return std::nullopt;
  auto pixels = jpx_pixels(*h.image, *layout, width, height);
  if (!pixels) return std::nullopt;
  auto out = split_jpx_samples(std::move(*pixels), static_cast<std::uint8_t>(layout->colors.size()),
                               layout->alpha != nullptr);
  if (!out) return std::nullopt;
  out->width = width;
  out->height = height;
  // The image is drawn at its declared size, which need not be the
  // codestream's: the alpha plane must cover every pixel of the former.
  if (out->alpha && (width != image_width || height != image_height)) {
    // Only the alpha plane is resized; the colour samples keep the codestream's size, which is
    // what width and height in the result describe.
    out->alpha = resize_plane_nearest(*out->alpha, width, height, image_width, image_height);
  }
  return out;
}

// ---- JBIG2 ----

void Jbig2RowWriter::push_run(bool is_black, std::size_t n) {
  const std::size_t end = column + 8 * n;
  if (!is_black) {
    const std::size_t stop = std::min<std::size_t>(end, column_limit);
    for (std::size_t c = column; c < stop; ++c) row[c / 8] |= static_cast<std::uint8_t>(0x80u >> (c % 8));
  }
  column = end;
}

// Copies the page row by row, turning JBIG2's 1 for black into 1 for white: a first byte of 0xF0
// comes out as 0x0F. Equal bytes of 0x00 or 0xFF are gathered into runs and other bytes go bit by
// bit. The caller must size writer.row for column_limit pixels beforehand.
void copy_jbig2_bitmap(const Jbig2Bitmap& page, Jbig2RowWriter& writer) {
  if (page.stride == 0) return;
  // Only rows wholly present in the data are copied, and no more bytes of each than the stride
  // holds.
  const std::size_t whole_rows = std::min<std::size_t>(page.height, page.data.size() / page.stride);
  const std::size_t page_bytes = std::min<std::size_t>((std::size_t{page.width} + 7) / 8, page.stride);
  for (std::size_t y = 0; y < whole_rows && writer.rows_written < writer.row_limit; ++y) {
    const ByteSpan line = page.data.subspan(y * page.stride, page_bytes);
    std::size_t run = 0;
    bool run_black = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::uint8_t b = line[i];
      // Pixels of the row from this byte on. A page 12 pixels wide has 4 left at its second byte,
      // so that byte goes bit by bit and its padding is not taken for pixels.
      const std::size_t left = std::size_t{page.width} - 8 * i;
      const bool whole = left >= 8 && (b == 0x00 || b == 0xFF);
      if (whole && run > 0 && (b == 0xFF) == run_black) {
        ++run;
        continue;
      }
      // The pending run must be written before anything else, since push_run and the bit loop both
      // write at writer.column.
      if (run > 0) writer.push_run(run_black, run);
      run = 0;
      if (whole) {
        run_black = b == 0xFF;
        run = 1;
        continue;
      }
      for (std::size_t bit = 0; bit < std::min<std::size_t>(8, left); ++bit, ++writer.column) {
        const bool white = ((b >> (7 - bit)) & 1u) == 0;
        if (white && writer.column < writer.column_limit) {
          writer.row[writer.column / 8] |= static_cast<std::uint8_t>(0x80u >> (writer.column % 8));
        }
      }
    }
    // A run that reaches the end of the line has not been written yet.
    if (run > 0) writer.push_run(run_black, run);
    writer.rows.insert(writer.rows.end(), writer.row.begin(), writer.row.end());
    ++writer.rows_written;
    std::fill(writer.row.begin(), writer.row.end(), 0);
    writer.column = 0;
  }
}

std::optional<Bytes> decode_jbig2(const Document* document, ByteSpan bytes, const Object* parms,
                                  std::uint32_t width, std::uint32_t height) {
  if (!image_size_ok(width, height, 1)) return std::nullopt;
  Jbig2Handles h;
  if (auto globals = jbig2_globals(document, parms)) load_jbig2_globals(h, *globals);
  // Some producers embed a whole JBIG2 file, header and all, instead of the
  // bare segments; the decoder reads either once told which.
  static constexpr std::uint8_t kFileMagic[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  const bool whole_file = bytes.size() >= sizeof kFileMagic && std::equal(std::begin(kFileMagic), std::end(kFileMagic), bytes.begin());
  const auto options = whole_file ? Jbig2Options{} : JBIG2_OPTIONS_EMBEDDED;
  // A whole file brings its own segments, so the external globals are passed only for the embedded
  // form.
  h.ctx = jbig2_ctx_new(&h.allocator.base, options, whole_file ? nullptr : h.globals, jbig2_quiet, nullptr);
  if (h.ctx == nullptr) return std::nullopt;
  if (jbig2_data_in(h.ctx, bytes.data(), bytes.size()) < 0) return std::nullopt;
  // Closes a page whose end segment is absent, so that jbig2_page_out can still return what was
  // decoded.
  jbig2_complete_page(h.ctx);
  h.page = jbig2_page_out(h.ctx);
  if (h.page == nullptr || h.page->width == 0 || h.page->height == 0 || h.page->data == nullptr) return std::nullopt;
  auto page_bytes = checked_product(h.page->stride, h.page->height);
  if (!page_bytes) return std::nullopt;

  Jbig2RowWriter writer;
  writer.row_bytes = (std::size_t{width} + 7) / 8;
  writer.row.assign(writer.row_bytes, 0);
  // The page may be wider or narrower than the declared image; the smaller width keeps writes
  // inside writer.row.
  writer.column_limit = std::min(h.page->width, width);
  writer.row_limit = height;
  writer.rows.reserve(writer.row_bytes * height);
  const Jbig2Bitmap bitmap{h.page->width, h.page->height, h.page->stride,
                           ByteSpan(h.page->data, static_cast<std::size_t>(*page_bytes))};
  copy_jbig2_bitmap(bitmap, writer);
  // Rows that the page did not supply are added as white, so the result always has height rows.
  while (writer.rows_written < writer.row_limit) {
    writer.rows.insert(writer.rows.end(), writer.row_bytes, 0xFF);
    ++writer.rows_written;
  }
  return std::move(writer.rows);
}

// ---- CCITT ----

FaxParams read_fax_params(const Document* document, const Object* parms, std::uint32_t width,
                          std::uint32_t height) {
  // A null dictionary is fine here: every entry then takes its default. Columns and Rows fall back
  // to the image's own size.
  const Dictionary* dict = parms_dict(document, parms);
  FaxParams p;
  p.k = integer_entry(document, dict, "K").value_or(0);
  p.columns = positive_u32(integer_entry(document, dict, "Columns"), width);
  p.rows = positive_u32(integer_entry(document, dict, "Rows"), height);
  p.black_is_1 = bool_entry(document, dict, "BlackIs1").value_or(false);
  p.encoded_byte_align = bool_entry(document, dict, "EncodedByteAlign").value_or(false);
  return p;
}

namespace {

bool fax_size_ok(const FaxParams& params) {
  return params.columns != 0 && params.columns <= kMaxFaxColumns && image_size_ok(params.columns, params.rows, 1);
}

void run_fax(ByteSpan bytes, const FaxParams& params, FaxPlane& plane) {
  FaxBits bits(bytes);
  // A negative K selects pure two-dimensional coding. Zero and positive values share one decoder,
  // which reads tag bits only for the positive ones.
  if (params.k < 0) decode_group4(bits, params, plane);
  else decode_group3(bits, params, plane);
}

std::optional<FaxPlane> decode_fax(ByteSpan bytes, const FaxParams& params) {
  if (!fax_size_ok(params)) return std::nullopt;
  FaxPlane plane(params.columns, params.rows);
  run_fax(bytes, params, plane);
  return plane;
}

}  // namespace

std::optional<Bytes> decode_fax_plane(ByteSpan bytes, const FaxParams& params) {
  auto plane = decode_fax(bytes, params);
  if (!plane) return std::nullopt;
  return plane->take_plane(params.black_is_1);
}

std::optional<Bytes> decode_ccitt(const Document* document, ByteSpan bytes, const Object* parms,
                                  std::uint32_t width, std::uint32_t height) {
  if (!image_size_ok(width, height, 1)) return std::nullopt;
  const FaxParams params = read_fax_params(document, parms, width, height);
  auto fax = decode_fax(bytes, params);
  if (!fax) return std::nullopt;
  // The usual case: the coded lines are the image's rows, bit for bit.
  if (params.columns == width && params.rows == height) return fax->take_bits(params.black_is_1);
  // When the coded size differs from the image's, the lines are expanded to a byte a pixel,
  // resized and packed again. Any BlackIs1 flip is already in the plane, so it must not be applied
  // a second time.
  const Bytes plane =
      resize_plane_nearest(fax->take_plane(params.black_is_1), params.columns, params.rows, width, height);
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  Bytes out(row_bytes * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = y * width + x;
      // Plane values are 0 or 255, so the threshold just recovers the bit; a position beyond the
      // plane counts as a 1.
      if (at >= plane.size() || plane[at] >= 128) {
        out[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return out;
}

bool decode_ccitt_rows(const Document* document, ByteSpan bytes, const Object* parms, std::uint32_t width,
                       std::uint32_t height, const FaxRowSink& row) {
  if (!image_size_ok(width, height, 1)) return false;
  const FaxParams params = read_fax_params(document, parms, width, height);
  // Rows can be passed on only if they need no resizing. All the refusals come before the sink is
  // first called, so after false a caller can still turn to decode_ccitt. After true the sink has
  // received exactly height rows.
  if (params.columns != width || params.rows != height || !fax_size_ok(params)) return false;
  FaxPlane plane(params.columns, params.rows, &row, params.black_is_1);
  run_fax(bytes, params, plane);
  plane.finish_rows();
  return true;
}

Bytes resize_plane_nearest(Bytes&& plane, std::uint32_t source_width, std::uint32_t source_height,
                           std::uint32_t target_width, std::uint32_t target_height) {
  // Takes over the buffer instead of copying it when the size stays the same. A real resize is
  // passed to the overload that reads from a view.
  if (source_width != target_width || source_height != target_height) {
    return resize_plane_nearest(ByteSpan(plane), source_width, source_height, target_width, target_height);
  }
  if (!image_size_ok(target_width, target_height, 1)) return {};
  Bytes out = std::move(plane);
  const std::size_t want = std::size_t{source_width} * source_height;
  // A plane that is too short is padded with 255; one that is too long keeps its extra bytes.
  if (out.size() < want) out.resize(want, 255);
  return out;
}

Bytes resize_plane_nearest(ByteSpan plane, std::uint32_t source_width, std::uint32_t source_height,
                           std::uint32_t target_width, std::uint32_t target_height) {
  if (!image_size_ok(target_width, target_height, 1)) return {};
  if (source_width == target_width && source_height == target_height) {
    Bytes out(plane.begin(), plane.end());
    const std::size_t want = std::size_t{source_width} * source_height;
    if (out.size() < want) out.resize(want, 255);
    return out;
  }
  // Starts at 255, so target pixels whose source lies beyond the given data keep that value, and a
  // source of size zero gives a uniform plane.
  Bytes out(std::size_t{target_width} * target_height, 255);
  if (source_width == 0 || source_height == 0 || target_width == 0) return out;
  for (std::size_t i = 0; i < target_height; ++i) {
    const std::size_t sy = std::min<std::size_t>(std::size_t{source_height} * i / target_height, source_height - 1);
    for (std::size_t j = 0; j < target_width; ++j) {
      // Integer division picks the source column: from 4 columns to 2, targets 0 and 1 read
      // columns 0 and 2; from 2 to 4, the columns read are 0, 0, 1 and 1.
      const std::size_t sx = std::min<std::size_t>(j * source_width / target_width, source_width - 1);
      const std::size_t at = sy * source_width + sx;
      if (at < plane.size()) out[i * target_width + j] = plane[at];
    }
  }
  return out;
}

}  // namespace parvela::engine
