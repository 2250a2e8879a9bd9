// The vocabulary of the content interpreter and of everything that consumes
// its output: matrices, colours, paths, the graphics and text state, and
// ContentItem, the flat positioned drawing event. Also the small geometric
// operations on them and the object-reading helpers the interpreter shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/content/color.h"
#include "engine/content/geometry.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;
struct FontInfo;
struct PdfFunction;
struct Shading;

// An affine map as six numbers a b c d e f in PDF order; (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f). The same alias the document core declares.
using Matrix = std::array<double, 6>;

inline constexpr Matrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

constexpr Matrix translation_matrix(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
inline Point apply_matrix(const Matrix& m, Point p) {
  return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
}

// The product first × second: mapping by the result equals mapping by
// `first`, then by `second`.
Matrix matrix_concat(const Matrix& first, const Matrix& second);

struct PathSegment {
  enum class Kind : std::uint8_t { MoveTo, LineTo, CurveTo, Close };
  Kind kind = Kind::MoveTo;
  // MoveTo/LineTo use the first two; CurveTo x1 y1 x2 y2 x3 y3.
  std::array<double, 6> v{};
  bool operator==(const PathSegment&) const = default;
};

using Path = std::vector<PathSegment>;

// Calls visit(x, y) for every point a path names, curve control points
// included, in path order.
template <class Visit>
void for_each_path_point(const Path& path, Visit&& visit) {
  for (const PathSegment& seg : path) {
    switch (seg.kind) {
      case PathSegment::Kind::MoveTo:
      case PathSegment::Kind::LineTo:
        visit(seg.v[0], seg.v[1]);
        break;
      case PathSegment::Kind::CurveTo:
        visit(seg.v[0], seg.v[1]);
        visit(seg.v[2], seg.v[3]);
        visit(seg.v[4], seg.v[5]);
        break;
      case PathSegment::Kind::Close:
        break;
    }
  }
}

// The path under construction between construction and painting operators.
// Coordinates stay in user space; the item's ctm places them.
class PathBuilder {
 public:
  void move_to(double x, double y);
  void line_to(double x, double y);
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
  void close();
  void rect(double x, double y, double w, double h);

  // The end point of the last segment that has one; (0, 0) when none has.
  Point current_point() const;
  const Path& segments() const { return segments_; }
  bool empty() const { return segments_.empty(); }
  std::size_t size() const { return segments_.size(); }
  void clear() { segments_.clear(); }
  Path take();

 private:
  Path segments_;
};

// Every open subpath closed: a Close before each MoveTo that follows drawing
// segments, and one at the end.
Path closed_subpaths(const Path& path);

struct DeviceRect {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
// The bounds of every point of `path` mapped through `m`; none without points.
std::optional<DeviceRect> device_bounds(const Path& path, const Matrix& m);

// Subdivision depth of one cubic; 2^16 pieces is finer than any output
// device needs, and it bounds the work on huge or degenerate curves.
inline constexpr unsigned kMaxCurveDepth = 16;

// Points one flattening produces at most; a path of many huge curves stops
// there instead of exhausting memory.
inline constexpr std::size_t kMaxFlattenedPoints = std::size_t{1} << 20;

// The path as polylines, curves cut into lines within `tolerance`. A path
// with a non-finite coordinate stops there: what was built so far is kept.
std::vector<Polyline> flatten_path(const Path& path, double tolerance);

// Colour spaces and colours are those of the colour-space reader; the
// graphics state holds whole spaces (Indexed tables, tint transforms).
using color::ColorSpace;
using color::color_to_rgba;
using color::component_count;
using color::Rgba;

// DeviceCMYK to RGB: each channel (1 - c)(1 - k).
Rgba cmyk_to_rgba(double c, double m, double y, double k);

struct PatternRef {
  std::string name;
  std::optional<Rgba> color;
  bool operator==(const PatternRef&) const = default;
};

// A soft mask chosen by an extended graphics state; immutable once made and
// shared between states and items.
struct SoftMaskDef {
  Object group;
  Matrix matrix = kIdentityMatrix;
  Rgba backdrop;
  std::shared_ptr<const PdfFunction> transfer;
  bool luminosity = false;
};

using SharedSoftMask = std::shared_ptr<const SoftMaskDef>;
using TransferFunctions = std::array<std::shared_ptr<const PdfFunction>, 3>;

struct GraphicsState {
  std::optional<TransferFunctions> transfer;
  std::optional<PatternRef> fill_pattern;
  std::optional<PatternRef> stroke_pattern;
  std::vector<double> dash_array;
  ColorSpace stroke_color_space;
  ColorSpace fill_color_space;
  Matrix ctm = kIdentityMatrix;
  Rgba stroke_color;
  Rgba fill_color;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double dash_phase = 0.0;
  double flatness = 1.0;
  double fill_alpha = 1.0;
  double stroke_alpha = 1.0;
  SharedSoftMask soft_mask;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  std::uint8_t blend_mode = 0;
};

// An independent copy; soft mask and transfer functions stay shared.
GraphicsState clone_graphics_state(const GraphicsState& state);

struct TextState {
  std::string font_name;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scaling = 100;
  double leading = 0;
  double font_size = 12;
  double rise = 0;
  Matrix text_matrix = kIdentityMatrix;
  Matrix line_matrix = kIdentityMatrix;
  std::int32_t render_mode = 0;
};

// Stroke parameters as carried by the items that stroke.
struct StrokeParams {
  std::vector<double> dash_array;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double dash_phase = 0.0;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
};

StrokeParams stroke_params_of(const GraphicsState& state);

// One drawing event, in painting order.
struct ContentItem {
  struct Fill {
    Path path;
    Rgba color;
    Matrix ctm = kIdentityMatrix;
    bool even_odd = false;
  };
  struct Stroke {
    Path path;
    StrokeParams stroke;
    Rgba color;
    Matrix ctm = kIdentityMatrix;
  };
  struct FillStroke {
    Path path;
    StrokeParams stroke;
    Rgba fill_color;
    Rgba stroke_color;
    Matrix ctm = kIdentityMatrix;
    bool even_odd = false;
  };
  struct Text {
    std::string text;  // UTF-8
    std::string font_name;
    std::string base_font;
    std::vector<double> advances;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> glyph_ids;
    StrokeParams stroke;
    double font_size = 12;
    Rgba fill_color;
    Matrix ctm = kIdentityMatrix;
    Matrix text_matrix = kIdentityMatrix;
    Rgba stroke_color;
    std::int32_t render_mode = 0;
    bool composite = false;
    bool has_glyph_map = false;
    bool type3 = false;
    bool vertical = false;
    // The font record the glyphs come from; null for items made without
    // one (they draw in the standard font their base_font names).
    std::shared_ptr<const FontInfo> font;
    double horizontal_scaling = 100;  // percent, "Tz"
    // The character spacing ("Tc") each advance holds, in unscaled text
    // space units: the room between glyphs, not part of their own width.
    double char_spacing = 0;
    // The form XObject stream whose operators showed the string; none for
    // strings of the stream being interpreted. Editors rewrite text in the
    // stream that holds it, not in the page stream that draws the form.
    std::optional<ObjectId> source_stream;
    // Which text-showing operator of that stream drew the string (Tj, TJ,
    // ' and " counted from 0 in stream order) and which string of its
    // array: what an editor finds the very operator again by, where a
    // position would also meet text drawn over it.
    std::uint32_t show_ordinal = 0;
    std::uint32_t show_string = 0;
    // Shown with a pattern as the fill colour: what paints inside the glyph
    // shapes in the filling modes, in place of fill_color (a tiling or
    // shading pattern over the run's area). Null: the glyphs fill with
    // fill_color.
    std::shared_ptr<const std::vector<ContentItem>> fill_paint;
    // Shown inside a marked-content sequence with an /ActualText: the
    // first such string carries that text, which stands for all of them.
    bool in_actual_text = false;
    std::optional<std::string> actual_text;
  };
  struct Image {
    Bytes samples;
    std::optional<Bytes> alpha;
    Matrix ctm = kIdentityMatrix;
    std::array<double, 3> fill_color{};
    double opacity = 1.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_mask = false;
    bool interpolate = false;
    // Set instead of the samples when the run left the image to be decoded
    // where it is painted, at the size it is drawn: the image XObject (an
    // object of the document, valid while the document is not changed),
    // the resources it was drawn with and its object, which keys the
    // painter's cache of decoded pictures.
    const Object* source = nullptr;
    const Object* source_resources = nullptr;
    std::optional<ObjectId> source_id;
  };
  struct Clip {
    Path path;
    Matrix ctm = kIdentityMatrix;
    bool even_odd = false;
  };
  struct StrokeClip {
    Path path;
    StrokeParams stroke;
    Matrix ctm = kIdentityMatrix;
  };
  struct TextClipEnd {};
  struct SoftMask {
    SharedSoftMask soft_mask;
    std::uint8_t blend_mode = 0;
  };
  struct GroupBegin {
    double opacity = 1.0;
    SharedSoftMask soft_mask;
    std::uint8_t blend_mode = 0;
    bool isolated = false;
    bool knockout = false;
  };
  struct GroupEnd {};
  struct Shading {
    std::optional<Path> clip;
    std::shared_ptr<const engine::Shading> shading;
    Matrix ctm = kIdentityMatrix;
    Matrix shading_matrix = kIdentityMatrix;
    double opacity = 1.0;
    bool even_odd = false;
    // Paint the shading's /Background under it first. Only shading
    // patterns have a background; "sh" paints none.
    bool background = false;
  };
  struct Save {};
  struct Restore {};

  // A Text kept on the heap. A text item is more than twice the size of
  // any other kind, and a list of items is as wide as its widest kind: a
  // page of paths, clips and saves held and copied 456 bytes an item where
  // about 200 do. Copies are deep, as for the other kinds; a moved-from
  // box holds nothing.
  class TextBox {
   public:
    TextBox(Text text);  // NOLINT: implicit, so items are made from a Text as before
    TextBox(const TextBox& other);
    TextBox(TextBox&&) noexcept = default;
    TextBox& operator=(const TextBox& other);
    TextBox& operator=(TextBox&&) noexcept = default;
    ~TextBox();
    Text* get() { return text_.get(); }
    const Text* get() const { return text_.get(); }

   private:
    std::unique_ptr<Text> text_;
  };

  // Alternatives in the order of Kind.
  using Value = std::variant<Fill, Stroke, FillStroke, TextBox, Image, Clip, StrokeClip, TextClipEnd, SoftMask,
                             GroupBegin, GroupEnd, Shading, Save, Restore>;
  enum class Kind : std::uint8_t {
    Fill,
    Stroke,
    FillStroke,
    Text,
    Image,
    Clip,
    StrokeClip,
    TextClipEnd,
    SoftMask,
    GroupBegin,
    GroupEnd,
    Shading,
    Save,
    Restore,
  };

  Value value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class T>
  const T* get_if() const {
    if constexpr (std::is_same_v<T, Text>) {
      const TextBox* box = std::get_if<TextBox>(&value);
      return box != nullptr ? box->get() : nullptr;
    } else {
      return std::get_if<T>(&value);
    }
  }
  template <class T>
  T* get_if() {
    if constexpr (std::is_same_v<T, Text>) {
      TextBox* box = std::get_if<TextBox>(&value);
      return box != nullptr ? box->get() : nullptr;
    } else {
      return std::get_if<T>(&value);
    }
  }
};

const char* content_kind_name(ContentItem::Kind kind);

// The item with every matrix that places it followed by `m`; used to move a
// form's items into the space of the page that draws it.
ContentItem transform_item(const ContentItem& item, const Matrix& m);
// transform_item on `item` itself; each soft mask goes through
// `move_mask(SharedSoftMask&)`, which places it in the new space.
template <class MoveMask>
void transform_item_in_place(ContentItem& item, const Matrix& m, MoveMask&& move_mask) {
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ContentItem::TextBox>) {
          if (ContentItem::Text* text = v.get()) {
            text->ctm = matrix_concat(text->ctm, m);
            if (text->fill_paint) {
              auto moved = std::make_shared<std::vector<ContentItem>>(*text->fill_paint);
              for (ContentItem& paint : *moved) transform_item_in_place(paint, m, move_mask);
              text->fill_paint = std::move(moved);
            }
          }
        } else if constexpr (std::is_same_v<T, ContentItem::Shading>) {
          v.ctm = matrix_concat(v.ctm, m);
          v.shading_matrix = matrix_concat(v.shading_matrix, m);
        } else if constexpr (std::is_same_v<T, ContentItem::SoftMask> || std::is_same_v<T, ContentItem::GroupBegin>) {
          move_mask(v.soft_mask);
        } else if constexpr (requires { v.ctm; }) {
          v.ctm = matrix_concat(v.ctm, m);
        }
      },
      item.value);
}
// A new definition with its matrix followed by `m`; null stays null.
SharedSoftMask moved_soft_mask(const SharedSoftMask& mask, const Matrix& m);

// ---- Reading numbers, matrices and stream data from objects ----
// `document` may be null: references then resolve to nothing.

// The object a reference leads to (through chains), or `object` itself.
const Object& resolve_object(const Document* document, const Object& object);

// One number per element; non-numbers give 0.
std::vector<double> collect_numbers(const Document* document, std::span<const Object> items);
// Only the elements that are numbers, in order.
std::vector<double> resolve_number_array(const Document* document, std::span<const Object> items);
// collect_numbers of the array `object` resolves to; empty otherwise.
std::vector<double> number_array(const Document* document, const Object* object);
// The first six numbers of an array of at least six; else the identity.
Matrix matrix_from_object(const Document* document, const Object* object);
// Six operands, each a number or the identity's value at its place; the
// identity with fewer than six.
Matrix matrix_from_operands(std::span<const Object> operands);
// The stored (still filtered) data of a stream; empty for anything else.
Bytes raw_stream_bytes(const Object& object);
// The decoded data of the stream `object` resolves to; empty for a
// non-stream.
Result<Bytes> stream_object_data(const Document* document, const Object& object);
// None when `object` does not resolve to a stream.
std::optional<Result<Bytes>> resolved_stream_data(const Document* document, const Object& object);

}  // namespace parvela::engine
