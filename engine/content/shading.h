// Shadings (ShadingType 1 to 7) read into a value the painter can colour
// pixel by pixel. Function-based, axial and radial shadings stay parameters
// answered point by point; mesh shadings are decoded once, when parsed, so
// painting never reads mesh data: free-form and lattice meshes into Gouraud
// triangles, patch meshes into patches that painting cuts into triangles.
//
// Parsing gives nothing only for an object that is no dictionary or has no
// integer /ShadingType; every other defect falls back to a default or makes
// the shading Unsupported, which the painter fills with its average colour.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/content/function.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// Triangles one mesh decodes into at most. A patch counts as 200 of them;
// a triangle takes about 150 bytes, so this caps a hostile mesh near 300 MB.
inline constexpr std::size_t kMaxMeshTriangles = 2'000'000;
// A patch of a type 6 or 7 mesh counts as kPatchTriangles against the
// allowance, and is cut on this many steps per side where a fixed cut
// serves (its average colour); painting cuts it to the pixel size instead.
inline constexpr int kPatchSteps = 10;
inline constexpr std::size_t kPatchTriangles = 2 * kPatchSteps * kPatchSteps;

enum class ShadingKind : std::uint8_t { Function, Axial, Radial, Mesh, Unsupported };

struct MeshVertex {
  Rgba rgba;
  double x = 0;
  double y = 0;
};

struct MeshTriangle {
  std::array<MeshVertex, 3> v;
};

// A Coons or tensor-product patch with all 16 control points (a Coons
// patch's inner four computed): p[i][j] is pij, i along u, j along v; the
// corner colours c00, c03, c33, c30.
struct MeshPatch {
  std::array<std::array<Point, 4>, 4> p{};
  std::array<Rgba, 4> c{};
};
using PatchTriangles = std::array<MeshTriangle, kPatchTriangles>;

struct Shading {
  std::optional<Rgba> background;
  std::vector<double> coords;
  std::vector<PdfFunction> functions;
  std::vector<MeshTriangle> triangles;
  std::vector<MeshPatch> patches;
  ColorSpace color_space = ColorSpace::device_rgb();
  std::array<double, 2> t_domain{0, 1};
  // x0 x1 y0 y1.
  std::array<double, 4> xy_domain{0, 1, 0, 1};
  Matrix matrix = kIdentityMatrix;
  std::array<bool, 2> extend{false, false};
  // x0 y0 x1 y1 in shading space: nothing is painted outside it.
  std::optional<std::array<double, 4>> bbox;
  ShadingKind kind = ShadingKind::Unsupported;
};

// `document` may be null (references then resolve to nothing). A mesh stops
// at `max_triangles` (never more than kMaxMeshTriangles): the caller's
// per-page allowance.
std::optional<Shading> parse_shading(const Document* document, const Object& object,
                                     std::size_t max_triangles = kMaxMeshTriangles);

// How a parse met its triangle allowance. Unless `cut`, every allowance of
// at least `needed` triangles gives the same shading: the allowance only
// ever stops a mesh, so a shading parsed once can stand for later parses.
struct MeshAllowanceUse {
  std::size_t needed = 0;
  bool cut = false;
};
std::optional<Shading> parse_shading(const Document* document, const Object& object, std::size_t max_triangles,
                                     MeshAllowanceUse* use);

// The triangles a mesh shading paints: its own, and kPatchTriangles for
// each patch.
std::size_t mesh_triangle_count(const Shading& shading);

// The patch's points and colours at u = i / steps_u, v = j / steps_v for
// every i and j, vertex (i, j) at out[i * (steps_v + 1) + j]. Steps below 1
// count as 1.
void evaluate_patch(const MeshPatch& patch, int steps_u, int steps_v, std::vector<MeshVertex>& out);

// The patch evaluated on kPatchSteps steps per side, as triangles, written
// into `out`.
std::span<const MeshTriangle> expand_patch(const MeshPatch& patch, PatchTriangles& out);

// Calls visit(std::span<const MeshTriangle>) with all the triangles of a
// mesh shading, patches cut on kPatchSteps steps, a patch at a time.
template <class Visit>
void visit_mesh_triangles(const Shading& shading, Visit&& visit) {
  if (!shading.triangles.empty()) visit(std::span<const MeshTriangle>(shading.triangles));
  if (shading.patches.empty()) return;
  auto scratch = std::make_unique<PatchTriangles>();
  for (const MeshPatch& patch : shading.patches) visit(expand_patch(patch, *scratch));
}

// Roughly the heap bytes a parsed shading holds: its triangles, functions
// and colour-space tables.
std::size_t shading_heap_bytes(const Shading& shading);

// The parameter in [0, 1] of the point (x, y) of shading space for axial
// and radial shadings; none where the shading does not paint. Other kinds:
// 0.5.
std::optional<double> shading_parameter_at(const Shading& shading, double x, double y);

// shading_parameter_at with the shading's constants worked out once, for
// asking at every pixel.
class ShadingParameter {
 public:
  explicit ShadingParameter(const Shading& shading);
  std::optional<double> at(double x, double y) const;

 private:
  enum class Form : std::uint8_t { Constant, Axial, Radial };
  Form form_ = Form::Constant;
  double constant_ = 0.5;
  std::array<bool, 2> extend_{false, false};
  // Axial: the start point and the axis over its squared length.
  // Radial: the start circle, the change to the end circle and the
  // quadratic's leading coefficient.
  double x0_ = 0, y0_ = 0, r0_ = 0, dx_ = 0, dy_ = 0, dr_ = 0, a_ = 0;
  bool linear_ = false;  // radial with a (nearly) 0: one root
};

// The colour for t (axial, radial) or for x, y (function-based).
Rgba shading_color_at(const Shading& shading, std::span<const double> inputs);

// One colour standing for the whole shading; alpha 1.
Rgba shading_average_color(const Shading& shading);

// Reads values of up to 32 bits, most significant bit first, across byte
// boundaries.
class MeshBitReader {
 public:
  explicit MeshBitReader(ByteSpan data) : data_(data) {}
  std::uint64_t bits_left() const { return data_.size() * 8 - position_; }
  // None when fewer than `bits` remain.
  std::optional<std::uint32_t> read(std::uint32_t bits);
  void align_to_byte() { position_ = std::min<std::uint64_t>((position_ + 7) / 8 * 8, data_.size() * 8); }

 private:
  ByteSpan data_;
  std::uint64_t position_ = 0;
};

}  // namespace parvela::engine
