/*
 * Turns shading dictionaries into Shading values and answers colour questions about them.
 * parse_shading reads the colour space and functions first, since decode_mesh needs both to know
 * how many values a vertex carries and to convert them. Mesh data passes from MeshBitReader
 * through MeshReader to a reader for free-form, lattice or patch meshes, with a shared
 * TriangleAllowance limiting the output. Axial and radial shadings keep their coordinates, and
 * ShadingParameter maps a point to a position between 0 and 1. Patches stay as control points
 * until expand_patch cuts them into triangles.
 */
#include "engine/content/shading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/document/document.h"

namespace parvela::engine {

namespace {

// Compared with the squared length of the axis, so an axis shorter than 2^-26 units counts as a
// point.
constexpr double kAxialDegenerate = 2.220446049250313e-16;  // 2^-52
// Applied to the quadratic's leading coefficient, and to its linear one once the equation has
// become linear.
constexpr double kRadialDegenerate = 1e-9;
// Colour values a mesh vertex carries at most: DeviceN allows 32 colorants.
constexpr std::size_t kMaxMeshComponents = 32;

const Object* entry(const Dictionary& dict, std::string_view key) { return dict.get(key); }

// An integer entry limited to [lo, hi]; the default when absent or not an
// integer.
std::uint32_t bits_entry(const Document* doc, const Dictionary& dict, std::string_view key, std::int64_t lo,
                         std::int64_t hi, std::uint32_t fallback) {
  const Object* v = entry(dict, key);
  if (v == nullptr) return fallback;
  auto n = resolve_object(doc, *v).as_integer();
  if (!n) return fallback;
  // Out-of-range widths are pulled in rather than refused: a BitsPerFlag of 0 becomes 1 and a
  // BitsPerCoordinate of 40 becomes 32. This keeps every width readable by MeshBitReader and the
  // record sizes used as divisors above zero.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, lo, hi));
}

// Function outputs as colour components: one function gives all of its
// outputs, several give their first outputs each (0 when they give none).
std::vector<double> function_components(const std::vector<PdfFunction>& functions, std::span<const double> inputs) {
  if (functions.size() == 1) return evaluate_function(functions.front(), inputs);
  std::vector<double> out;
  out.reserve(functions.size());
  for (const PdfFunction& f : functions) {
    const std::vector<double> r = evaluate_function(f, inputs);
    // The 0 holds the place of a function without output, so later components do not shift down.
    out.push_back(r.empty() ? 0.0 : r.front());
  }
  return out;
}

// Bit layout of one mesh stream, filled in by decode_mesh. decode holds the low and high ends for
// x, then y, then each colour value, so n = 3 takes 10 numbers.
struct MeshFormat {
  std::uint32_t bits_per_coordinate = 16;
  std::uint32_t bits_per_component = 16;
  std::uint32_t bits_per_flag = 8;
  std::size_t n = 1;  // colour values per vertex
  std::vector<double> decode;
};

// Every test of the triangle allowance goes through here, so a parse knows
// whether the allowance shaped its result and which allowance would give
// the same triangles again.
class TriangleAllowance {
 public:
  explicit TriangleAllowance(std::size_t limit) : limit_(limit) {}
  std::size_t limit() const { return limit_; }
  // Whether `count` triangles fit.
  bool fits(std::size_t count) {
    if (count > limit_) {
      use_.cut = true;
      return false;
    }
    use_.needed = std::max(use_.needed, count);
    return true;
  }
  const MeshAllowanceUse& use() const { return use_; }

 private:
  std::size_t limit_;
  MeshAllowanceUse use_;
};

// Maps the raw range 0 to 2^bits - 1 onto d0 to d1, both ends included. With 8 bits, raw 51 over
// -10 to 10 gives -10 + 51 * 20 / 255 = -6. ldexp also covers 32 bits, where shifting a 32-bit
// integer that far would be undefined.
double decode_value(std::uint32_t raw, std::uint32_t bits, double d0, double d1) {
  const double max = std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
  return d0 + static_cast<double>(raw) * (d1 - d0) / max;
}

// Reads flags, points and colours in stream order, each call moving the shared bit position on. It
// holds references to the shading and the format, so both must outlive it. An empty result means
// the data ran out, and the mesh readers stop there.
class MeshReader {
 public:
  MeshReader(const Shading& shading, const MeshFormat& format, ByteSpan data)
      : shading_(shading), format_(format), bits_(data) {}

  // Size of a record without alignment padding. An 8-bit flag, 16-bit coordinates and three 8-bit
  // components make 8 + 32 + 24 = 64 bits. The sum is formed in 64 bits so that wide formats
  // cannot overflow it.
  std::uint64_t vertex_bits(bool with_flag) const {
    return (with_flag ? format_.bits_per_flag : 0) + 2ull * format_.bits_per_coordinate +
           format_.n * std::uint64_t{format_.bits_per_component};
  }
  // A patch's bits at the least: its flag, `points` points and `colors`
  // colours. Never zero.
  std::uint64_t patch_bits(std::uint64_t points, std::uint64_t colors) const {
    // A Coons patch that continues an edge, with the same widths and three components, takes 8 + 8
    // * 32 + 2 * 24 = 312 bits.
    return format_.bits_per_flag + points * 2 * format_.bits_per_coordinate +
           colors * format_.n * std::uint64_t{format_.bits_per_component};
  }
  std::uint64_t bits_left() const { return bits_.bits_left(); }
  void align() { bits_.align_to_byte(); }
  std::optional<std::uint32_t> flag() { return bits_.read(format_.bits_per_flag); }

  std::optional<Point> point() {
    auto x = bits_.read(format_.bits_per_coordinate);
    auto y = bits_.read(format_.bits_per_coordinate);
    if (!x || !y) return std::nullopt;
    return Point{decode_value(*x, format_.bits_per_coordinate, d(0, 0), d(1, 1)),
                 decode_value(*y, format_.bits_per_coordinate, d(2, 0), d(3, 1))};
  }

  std::optional<Rgba> color() {
    // The array has a fixed size, and decode_mesh refuses a larger n before a reader exists.
    std::array<double, kMaxMeshComponents> values{};
    for (std::size_t i = 0; i < format_.n; ++i) {
      auto raw = bits_.read(format_.bits_per_component);
      if (!raw) return std::nullopt;
      values[i] = decode_value(*raw, format_.bits_per_component, d(4 + 2 * i, 0), d(5 + 2 * i, 1));
    }
    const std::span<const double> given(values.data(), format_.n);
    if (shading_.functions.empty()) return color_to_rgba(shading_.color_space, given);
    // When there are functions, the stream holds one parameter per vertex. It is evaluated here,
    // so vertices always carry finished colours and painting needs no function calls for meshes.
    const std::vector<double> c = function_components(shading_.functions, given.first(1));
    return color_to_rgba(shading_.color_space, c);
  }

  std::optional<MeshVertex> vertex() {
    auto p = point();
    if (!p) return std::nullopt;
    auto c = color();
    if (!c) return std::nullopt;
    return MeshVertex{*c, p->x, p->y};
  }

 private:
  // The highest index asked for is 2n + 3, which decode_mesh's check of the array length already
  // covers.
  double d(std::size_t i, double fallback) const { return i < format_.decode.size() ? format_.decode[i] : fallback; }

  const Shading& shading_;
  const MeshFormat& format_;
  MeshBitReader bits_;
};

// Room for the triangles the data still held can give at most, within the
// allowance: reserving up front keeps large meshes from being copied at
// every doubling of the vector.
void reserve_triangles(std::vector<MeshTriangle>& out, std::uint64_t at_most, std::size_t limit) {
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(at_most, limit)));
}

// Builds triangles from flagged vertices. Once a triangle is begun, its next two vertices complete
// it whatever their flags say. After that, flag 1 joins the new vertex to the previous triangle's
// last two vertices and flag 2 to its first and last. A, B, C, then D with flag 1 and E with flag
// 2 give ABC, BCD and BDE. Any other flag, or 1 or 2 with no previous triangle, begins a new one.
void free_form_triangles(MeshReader& reader, TriangleAllowance& allowance, std::vector<MeshTriangle>& out) {
  // Every vertex after the first two closes at most one triangle.
  const std::uint64_t vertices = reader.bits_left() / reader.vertex_bits(true);
  // The test for more than two vertices keeps the unsigned subtraction from wrapping round.
  reserve_triangles(out, vertices > 2 ? vertices - 2 : 0, allowance.limit());
  std::vector<MeshVertex> collecting;
  std::optional<MeshTriangle> previous;
  // The allowance is asked before the data, so a mesh that fills it exactly is marked as cut even
  // when no vertices remain.
  while (allowance.fits(out.size() + 1) && reader.bits_left() >= reader.vertex_bits(true)) {
    auto flag = reader.flag();
    auto v = flag ? reader.vertex() : std::nullopt;
    if (!v) break;
    // Each vertex record here starts on a byte boundary, so leftover bits are skipped before the
    // next flag.
    reader.align();
    if (!collecting.empty()) {
      collecting.push_back(*v);
      if (collecting.size() == 3) {
        previous = MeshTriangle{{collecting[0], collecting[1], collecting[2]}};
        out.push_back(*previous);
        collecting.clear();
      }
    } else if (*flag == 1 && previous) {
      previous = MeshTriangle{{previous->v[1], previous->v[2], *v}};
      out.push_back(*previous);
    } else if (*flag == 2 && previous) {
      previous = MeshTriangle{{previous->v[0], previous->v[2], *v}};
      out.push_back(*previous);
    } else {
      collecting.push_back(*v);
    }
  }
}

// Reads whole rows first and triangulates afterwards, since each quad needs vertices of two rows.
// The caller ensures per_row is at least 2. Vertices of an unfinished last row are dropped.
void lattice_triangles(MeshReader& reader, std::int64_t per_row, TriangleAllowance& allowance,
                       std::vector<MeshTriangle>& out) {
  // A row wider than the triangle allowance could never be used.
  if (!allowance.fits(static_cast<std::size_t>(per_row))) return;
  const auto cols = static_cast<std::size_t>(per_row);
  std::vector<std::vector<MeshVertex>> rows;
  std::vector<MeshVertex> row;
  while (reader.bits_left() >= reader.vertex_bits(false)) {
    auto v = reader.vertex();
    if (!v) break;
    row.push_back(*v);
    if (row.size() == cols) {
      rows.push_back(std::move(row));
      // After the move the vector's content is unspecified, so it is cleared before the next row
      // is gathered.
      row.clear();
      // An upper estimate that bounds the rows held in memory: 4 rows of 3 vertices are tested as
      // 24, though they give 3 * 2 * 2 = 12 triangles. Rows read so far are still used after the
      // break.
      if (!allowance.fits(rows.size() * 2 * cols)) break;
    }
  }
  if (rows.size() >= 2) reserve_triangles(out, std::uint64_t{rows.size() - 1} * (cols - 1) * 2, allowance.limit());
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    for (std::size_t k = 0; k + 1 < cols; ++k) {
      // Both halves of a quad are asked for together, so no quad is left half covered.
      if (!allowance.fits(out.size() + 2)) return;
      out.push_back({{rows[r][k], rows[r][k + 1], rows[r + 1][k]}});
      out.push_back({{rows[r][k + 1], rows[r + 1][k + 1], rows[r + 1][k]}});
    }
  }
}

Point combine(std::initializer_list<std::pair<double, Point>> terms) {
  Point r{0, 0};
  for (const auto& [w, q] : terms) {
    r.x += w * q.x;
    r.y += w * q.y;
  }
  return r;
}

// Derives the four inner control points from the twelve on the boundary, which must all be set, so
// a Coons patch can be evaluated as a tensor patch.
void coons_interior(MeshPatch& t) {
  auto& p = t.p;
  auto inner = [](Point a, Point b1, Point b2, Point c1, Point c2, Point d1, Point d2, Point e) {
    // The weights add up to 9, hence the division, which makes the result move with the patch when
    // all its points are shifted. If p[i][j] = (i, j) on the boundary, the first inner point's x
    // is (6 - 6 + 9 + 3 - 3) / 9 = 1, as on an even grid.
    Point r = combine({{-4, a}, {6, b1}, {6, b2}, {-2, c1}, {-2, c2}, {3, d1}, {3, d2}, {-1, e}});
    return Point{r.x / 9, r.y / 9};
  };
  // The same formula is turned to each corner in turn: the nearest corner first, its two
  // neighbours on the edges, the two adjacent corners, the points facing across, and the opposite
  // corner last.
  p[1][1] = inner(p[0][0], p[0][1], p[1][0], p[0][3], p[3][0], p[3][1], p[1][3], p[3][3]);
  p[1][2] = inner(p[0][3], p[0][2], p[1][3], p[0][0], p[3][3], p[3][2], p[1][0], p[3][0]);
  p[2][1] = inner(p[3][0], p[3][1], p[2][0], p[3][3], p[0][0], p[0][1], p[2][3], p[0][3]);
  p[2][2] = inner(p[3][3], p[3][2], p[2][3], p[3][0], p[0][3], p[0][2], p[2][0], p[0][0]);
}

// The cubic weights for control point i. For any t the four add up to 1, so a curve starts exactly
// at its first point and ends at its last.
double bernstein(int i, double t) {
  const double s = 1 - t;
  switch (i) {
    case 0: return s * s * s;
    case 1: return 3 * t * s * s;
    case 2: return 3 * t * t * s;
    default: return t * t * t;
  }
}

}  // namespace

// Samples the patch on a grid with both edges included. u runs along the first index of p and v
// along the second, and vertex (i, j) is stored at i * (steps_v + 1) + j. With 2 by 2 steps there
// are 9 vertices, and the centre is at index 4. Step counts below 1 are raised to 1, which also
// keeps the divisions defined.
void evaluate_patch(const MeshPatch& t, int steps_u, int steps_v, std::vector<MeshVertex>& out) {
  steps_u = std::max(steps_u, 1);
  steps_v = std::max(steps_v, 1);
  const auto columns = static_cast<std::size_t>(steps_v) + 1;
  out.resize((static_cast<std::size_t>(steps_u) + 1) * columns);
  // The v weights are the same for every u, so they are computed once per column.
  std::vector<std::array<double, 4>> weights_v(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    for (int b = 0; b < 4; ++b) weights_v[j][b] = bernstein(b, static_cast<double>(j) / steps_v);
  }
  for (int i = 0; i <= steps_u; ++i) {
    const double u = static_cast<double>(i) / steps_u;
    // The patch's four v-curves' control points at this u.
    std::array<Point, 4> q{};
    for (int a = 0; a < 4; ++a) {
      // Collapsing the patch along u first leaves one cubic curve in v for the whole grid row, so
      // each vertex sums 4 points instead of 16.
      const double w = bernstein(a, u);
      for (int b = 0; b < 4; ++b) {
        q[b].x += w * t.p[a][b].x;
        q[b].y += w * t.p[a][b].y;
      }
    }
    for (std::size_t j = 0; j < columns; ++j) {
      const double v = static_cast<double>(j) / steps_v;
      MeshVertex& m = out[static_cast<std::size_t>(i) * columns + j];
      m.x = m.y = 0;
      for (int b = 0; b < 4; ++b) {
        m.x += weights_v[j][b] * q[b].x;
        m.y += weights_v[j][b] * q[b].y;
      }
      // c00 at (0,0), c03 at (0,1), c33 at (1,1), c30 at (1,0).
      const double w00 = (1 - u) * (1 - v), w03 = (1 - u) * v, w33 = u * v, w30 = u * (1 - v);
      // Colours are blended bilinearly from the corners, independently of the control points. At u
      // = v = 0.5 every corner contributes a quarter.
      m.rgba = {w00 * t.c[0].r + w03 * t.c[1].r + w33 * t.c[2].r + w30 * t.c[3].r,
                w00 * t.c[0].g + w03 * t.c[1].g + w33 * t.c[2].g + w30 * t.c[3].g,
                w00 * t.c[0].b + w03 * t.c[1].b + w33 * t.c[2].b + w30 * t.c[3].b, 1};
    }
  }
}

// Cuts the patch into two triangles per grid cell, split along the same diagonal as lattice quads.
// The returned span refers to out, so it is valid only as long as out lives and is not refilled.
std::span<const MeshTriangle> expand_patch(const MeshPatch& t, PatchTriangles& out) {
  constexpr auto kN = static_cast<std::size_t>(kPatchSteps) + 1;
  std::vector<MeshVertex> grid;
  evaluate_patch(t, kPatchSteps, kPatchSteps, grid);
  const auto at = [&](std::size_t i, std::size_t j) -> const MeshVertex& { return grid[i * kN + j]; };
  std::size_t k = 0;
  for (std::size_t i = 0; i + 1 < kN; ++i) {
    for (std::size_t j = 0; j + 1 < kN; ++j) {
      out[k++] = {{at(i, j), at(i, j + 1), at(i + 1, j)}};
      out[k++] = {{at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)}};
    }
  }
  return out;
}

namespace {

// The boundary points in the order the data lists them after the shared
// edge, as (i, j) index pairs.
constexpr std::array<std::pair<int, int>, 12> kBoundary{{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                                         {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}}};
// Tensor data lists the inner points going round, after the boundary, and not row by row.
constexpr std::array<std::pair<int, int>, 4> kTensorInterior{{{1, 1}, {1, 2}, {2, 2}, {2, 1}}};

// Patches are kept as their control points and colours, 384 bytes each,
// and cut into their triangles only while painting: the triangles of a
// large mesh take tens of megabytes that would be written once and read once.
void patch_mesh(MeshReader& reader, bool tensor, TriangleAllowance& allowance, std::vector<MeshPatch>& out) {
  // The shortest patch continues an edge: a flag, the points not shared and
  // two colours.
  const std::uint64_t shortest = reader.patch_bits(tensor ? 12 : 8, 2);
  // The smaller of what the data could hold and what the allowance admits, so a small stream does
  // not reserve room for a full mesh.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.bits_left() / shortest,
                                                               allowance.limit() / kPatchTriangles)));
  std::optional<MeshPatch> previous;
  // The allowance counts triangles although patches are stored, so each patch is charged for all
  // the triangles it will later become.
  while (allowance.fits((out.size() + 1) * kPatchTriangles)) {
    auto flag_value = reader.flag();
    if (!flag_value) break;
    // Only the low two bits matter: a flag of 5 acts as 1.
    const std::uint32_t flag = *flag_value % 4;
    MeshPatch t;
    std::size_t first_point = 0;
    std::size_t first_color = 0;
    // A nonzero flag reuses one edge of the previous patch as the new p[0][0] to p[0][3]. Flag 1
    // takes the side from p[0][3] to p[3][3], flag 2 the one from p[3][3] to p[3][0], and flag 3
    // the one from p[3][0] to p[0][0]. The two corner colours follow the same direction, as c[0]
    // to c[3] belong to p[0][0], p[0][3], p[3][3] and p[3][0].
    if (flag != 0 && previous) {
      const auto& q = previous->p;
      const auto& qc = previous->c;
      std::array<Point, 4> edge;
      std::array<Rgba, 2> colors;
      if (flag == 1) {
        edge = {q[0][3], q[1][3], q[2][3], q[3][3]};
        colors = {qc[1], qc[2]};
      } else if (flag == 2) {
        edge = {q[3][3], q[3][2], q[3][1], q[3][0]};
        colors = {qc[2], qc[3]};
      } else {
        edge = {q[3][0], q[2][0], q[1][0], q[0][0]};
        colors = {qc[3], qc[0]};
      }
      for (int j = 0; j < 4; ++j) t.p[0][j] = edge[j];
      t.c[0] = colors[0];
      t.c[1] = colors[1];
      // The first four entries of kBoundary are exactly the shared edge, so reading resumes at the
      // fifth, and two colours remain.
      first_point = 4;
      first_color = 2;
    } else if (flag != 0) {
      // Nothing to continue from: the patch is read and dropped.
      first_point = 4;
      first_color = 2;
    }
    bool complete = true;
    for (std::size_t k = first_point; k < kBoundary.size() && complete; ++k) {
      auto p = reader.point();
      if (!p) complete = false;
      else t.p[kBoundary[k].first][kBoundary[k].second] = *p;
    }
    if (tensor) {
      for (std::size_t k = 0; k < kTensorInterior.size() && complete; ++k) {
        auto p = reader.point();
        if (!p) complete = false;
        else t.p[kTensorInterior[k].first][kTensorInterior[k].second] = *p;
      }
    }
    for (std::size_t k = first_color; k < 4 && complete; ++k) {
      auto c = reader.color();
      if (!c) complete = false;
      else t.c[k] = *c;
    }
    // A patch cut short by the end of the data is dropped whole; the ones before it stay.
    if (!complete) break;
    reader.align();
    // Skipping happens after the patch is read and aligned, so the reader stands at the next flag.
    // previous stays empty, so further continuing patches are dropped too until one has flag 0.
    if (flag != 0 && !previous) continue;
    // Has to run before the copies below, so that both the stored patch and previous carry the
    // inner points.
    if (!tensor) coons_interior(t);
    out.push_back(t);
    previous = t;
  }
}

void decode_mesh(const Document* doc, const Object& object, const Dictionary& dict, std::int64_t type,
                 TriangleAllowance& allowance, Shading& shading) {
  if (object.as_stream() == nullptr) return;
  auto decoded = stream_object_data(doc, object);
  // If the stream cannot be decoded, its raw bytes are read as mesh data instead.
  const Bytes data = decoded ? std::move(*decoded) : raw_stream_bytes(object);
  MeshFormat format;
  format.bits_per_coordinate = bits_entry(doc, dict, "BitsPerCoordinate", 1, 32, 16);
  format.bits_per_component = bits_entry(doc, dict, "BitsPerComponent", 1, 16, 16);
  format.bits_per_flag = bits_entry(doc, dict, "BitsPerFlag", 1, 8, 8);
  // With functions the stream holds a single parameter per vertex, whatever the colour space.
  // Otherwise it holds one value per component.
  format.n = shading.functions.empty() ? std::max<std::size_t>(component_count(shading.color_space), 1) : 1;
  if (format.n > kMaxMeshComponents) return;
  if (const Object* d = entry(dict, "Decode")) {
    if (const Array* a = resolve_object(doc, *d).as_array()) format.decode = resolve_number_array(doc, *a);
  }
  // Four numbers for x and y and two per colour value are required, so an RGB mesh without
  // functions needs 10. A shorter array leaves the mesh empty.
  if (format.decode.size() < 2 * format.n + 4) return;
  MeshReader reader(shading, format, data);
  switch (type) {
    case 4:
      free_form_triangles(reader, allowance, shading.triangles);
      break;
    case 5: {
      const Object* per_row = entry(dict, "VerticesPerRow");
      const auto n = per_row ? resolve_object(doc, *per_row).as_integer() : std::nullopt;
      // Fewer than two vertices in a row form no quad, and the test also keeps negative values
      // from the unsigned conversion.
      if (n && *n >= 2) lattice_triangles(reader, *n, allowance, shading.triangles);
      break;
    }
    default:
      // The caller passes types 4 to 7 only, so this branch serves 6 and 7; type 7 carries the
      // four inner points in its data.
      patch_mesh(reader, type == 7, allowance, shading.patches);
      break;
  }
}

}  // namespace

// Takes bits from the highest of each byte down and may cross byte boundaries: byte 0xA5 read as
// two 4-bit values gives 10 and then 5. A request that cannot be met returns nothing and leaves
// the position unchanged.
std::optional<std::uint32_t> MeshBitReader::read(std::uint32_t bits) {
  if (bits == 0 || bits > 32 || bits_left() < bits) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::uint8_t byte = data_[position_ / 8];
    v = (v << 1) | ((byte >> (7 - position_ % 8)) & 1u);
    ++position_;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<Shading> parse_shading(const Document* doc, const Object& object, std::size_t max_triangles) {
  return parse_shading(doc, object, max_triangles, nullptr);
}

std::optional<Shading> parse_shading(const Document* doc, const Object& object, std::size_t max_triangles,
                                     MeshAllowanceUse* use) {
  // Reset before any return, so a caller never sees numbers from an earlier parse.
  if (use != nullptr) *use = {};
  const Object& value = resolve_object(doc, object);
  const Dictionary* dict = value.dict_of();
  if (dict == nullptr) return std::nullopt;
  const Object* type_entry = entry(*dict, "ShadingType");
  const auto type = type_entry ? resolve_object(doc, *type_entry).as_integer() : std::nullopt;
  if (!type) return std::nullopt;

  Shading s;
  if (const Object* cs = entry(*dict, "ColorSpace")) {
    // Without a document there are no references to follow, so the colour space is parsed from the
    // direct object.
    if (doc != nullptr) {
      if (auto space = color::parse_color_space(*doc, resolve_object(doc, *cs))) s.color_space = std::move(*space);
    } else if (auto space = color::parse_color_space_direct(*cs)) {
      s.color_space = std::move(*space);
    }
  }
  if (const Object* f = entry(*dict, "Function")) {
    const Object& fv = resolve_object(doc, *f);
    if (const Array* list = fv.as_array()) {
      for (const Object& e : *list) {
        if (auto parsed = parse_function(doc, e)) s.functions.push_back(std::move(*parsed));
      }
    } else if (auto parsed = parse_function(doc, fv)) {
      s.functions.push_back(std::move(*parsed));
    }
  }
  s.coords = number_array(doc, entry(*dict, "Coords"));
  const std::vector<double> domain = number_array(doc, entry(*dict, "Domain"));
  // Domain means different things by type: two numbers limit the parameter t, four limit x and y.
  // Both fields are filled from what is there, and missing numbers leave the defaults.
  if (!domain.empty()) s.t_domain[0] = domain[0];
  if (domain.size() >= 2) s.t_domain[1] = domain[1];
  if (domain.size() >= 4) s.xy_domain = {domain[0], domain[1], domain[2], domain[3]};
  s.matrix = matrix_from_object(doc, entry(*dict, "Matrix"));
  if (const Object* e = entry(*dict, "Extend")) {
    if (const Array* flags = resolve_object(doc, *e).as_array()) {
      for (std::size_t i = 0; i < 2 && i < flags->size(); ++i) {
        s.extend[i] = resolve_object(doc, (*flags)[i]).as_bool().value_or(false);
      }
    }
  }
  if (const std::vector<double> box = number_array(doc, entry(*dict, "BBox")); box.size() >= 4) {
    s.bbox = std::array<double, 4>{std::fmin(box[0], box[2]), std::fmin(box[1], box[3]), std::fmax(box[0], box[2]),
                                   std::fmax(box[1], box[3])};
  }
  if (const Object* b = entry(*dict, "Background")) {
    if (const Array* values = resolve_object(doc, *b).as_array()) {
      // Converted through the colour space, which therefore has to be parsed before this point.
      s.background = color_to_rgba(s.color_space, collect_numbers(doc, *values));
    }
  }

  const bool has_function = !s.functions.empty();
  // A shading that lacks what its type needs keeps the default kind but is still returned, so its
  // functions and background remain usable, for example by shading_average_color.
  switch (*type) {
    case 1:
      if (has_function) s.kind = ShadingKind::Function;
      break;
    case 2:
      if (has_function && s.coords.size() >= 4) s.kind = ShadingKind::Axial;
      break;
    case 3:
      if (has_function && s.coords.size() >= 6) s.kind = ShadingKind::Radial;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
    {
      // The caller can lower the fixed limit but not raise it.
      TriangleAllowance allowance(std::min(max_triangles, kMaxMeshTriangles));
      decode_mesh(doc, value, *dict, *type, allowance, s);
      if (mesh_triangle_count(s) != 0) s.kind = ShadingKind::Mesh;
      if (use != nullptr) *use = allowance.use();
      break;
    }
    default:
      break;
  }
  return s;
}

// Counts patches as the triangles they expand to, the same unit as the allowance.
std::size_t mesh_triangle_count(const Shading& s) { return s.triangles.size() + s.patches.size() * kPatchTriangles; }

// Measures capacity rather than size for the vectors, because reserved room takes memory as well.
// The Shading object itself is not included.
std::size_t shading_heap_bytes(const Shading& s) {
  std::size_t bytes = s.triangles.capacity() * sizeof(MeshTriangle) + s.patches.capacity() * sizeof(MeshPatch) +
                     s.coords.capacity() * sizeof(double) +
                      s.color_space.lookup_table.size();
  for (const PdfFunction& f : s.functions) bytes += sizeof(PdfFunction) + function_heap_bytes(f);
  return bytes;
}

// Sets up the geometry for a single point; for many points, build one ShadingParameter and call at
// repeatedly.
std::optional<double> shading_parameter_at(const Shading& s, double x, double y) {
  return ShadingParameter(s).at(x, y);
}

ShadingParameter::ShadingParameter(const Shading& s) : extend_(s.extend) {
  if (s.kind == ShadingKind::Axial && s.coords.size() >= 4) {
    x0_ = s.coords[0];
    y0_ = s.coords[1];
    const double dx = s.coords[2] - x0_;
    const double dy = s.coords[3] - y0_;
    const double len = dx * dx + dy * dy;
    // Coinciding end points give no direction and would divide by zero, so the parameter is fixed
    // at 0.
    if (len < kAxialDegenerate) {
      constant_ = 0;
      return;
    }
    // Dividing by the squared length makes a plain dot product yield t. For an axis from (0, 0) to
    // (10, 0), dx_ is 10 / 100 = 0.1, and x = 5 gives 0.5.
    dx_ = dx / len;
    dy_ = dy / len;
    form_ = Form::Axial;
  } else if (s.kind == ShadingKind::Radial && s.coords.size() >= 6) {
    x0_ = s.coords[0];
    y0_ = s.coords[1];
    r0_ = s.coords[2];
    dx_ = s.coords[3] - x0_;
    dy_ = s.coords[4] - y0_;
    dr_ = s.coords[5] - r0_;
    // Leading coefficient of the equation that puts a point on the circle at t, whose centre and
    // radius move linearly between the two given circles. It vanishes when the centre distance
    // equals the difference of the radii, which leaves a linear equation.
    a_ = dx_ * dx_ + dy_ * dy_ - dr_ * dr_;
    linear_ = std::abs(a_) < kRadialDegenerate;
    form_ = Form::Radial;
  }
}

// Gives the position along the shading, from 0 to 1, or nothing where the shading does not paint.
// The value is not yet mapped to t_domain.
std::optional<double> ShadingParameter::at(double x, double y) const {
  if (form_ == Form::Axial) {
    const double t = (x - x0_) * dx_ + (y - y0_) * dy_;
    if (t < 0) return extend_[0] ? std::optional(0.0) : std::nullopt;
    if (t > 1) return extend_[1] ? std::optional(1.0) : std::nullopt;
    // A NaN fails both comparisons above, so it needs its own test.
    if (std::isnan(t)) return std::nullopt;
    return t;
  }
  if (form_ == Form::Constant) return constant_;
  const double px = x - x0_, py = y - y0_;
  // The equation solved is a t^2 - 2 b t + c = 0. For concentric circles of radius 0 and 10 and
  // the point (5, 0), a = -100, b = 0 and c = 25, so the root is 50 and the candidates are -0.5
  // and 0.5.
  const double b = px * dx_ + py * dy_ + r0_ * dr_;
  const double c = px * px + py * py - r0_ * r0_;
  std::array<double, 2> candidates{};
  std::size_t count = 0;
  if (linear_) {
    if (std::abs(b) < kRadialDegenerate) return std::nullopt;
    candidates[count++] = c / (2 * b);
  } else {
    const double disc = b * b - a_ * c;
    if (disc < 0) return std::nullopt;
    const double root = std::sqrt(disc);
    candidates[count++] = (b + root) / a_;
    candidates[count++] = (b - root) / a_;
  }
  std::optional<double> best;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = candidates[i];
    // A circle with negative radius does not exist. In the example above, t = -0.5 would have
    // radius -5, so 0.5 is the one left.
    if (!std::isfinite(t) || r0_ + t * dr_ < 0) continue;
    if (t < 0 && !extend_[0]) continue;
    if (t > 1 && !extend_[1]) continue;
    // Where several circles pass through the point, the one with the larger t lies on top.
    if (!best || t > *best) best = t;
  }
  if (!best) return std::nullopt;
  // Values beyond the ends get here only where extend_ allows them, and take the colour of that
  // end.
  return std::clamp(*best, 0.0, 1.0);
}

// inputs are in the functions' own domain: one t for axial and radial shadings, x and y for
// function-based ones.
Rgba shading_color_at(const Shading& shading, std::span<const double> inputs) {
  return color_to_rgba(shading.color_space, function_components(shading.functions, inputs));
}

// Gives one opaque colour to stand for the whole shading. Meshes average their triangles' vertices
// without weighting by area, so a vertex shared by several triangles counts once for each. The
// other kinds average 16 evenly spaced samples of their functions.
Rgba shading_average_color(const Shading& s) {
  double r = 0, g = 0, b = 0;
  std::size_t n = 0;
  auto add = [&](const Rgba& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    ++n;
  };
  // Meshes are tested first, because they may have no functions and would otherwise end in the
  // background branch.
  if (s.kind == ShadingKind::Mesh) {
    visit_mesh_triangles(s, [&](std::span<const MeshTriangle> triangles) {
      for (const MeshTriangle& t : triangles) {
        for (const MeshVertex& v : t.v) add(v.rgba);
      }
    });
  } else if (s.functions.empty()) {
    if (s.background) return {s.background->r, s.background->g, s.background->b, 1};
    return {0.5, 0.5, 0.5, 1};
  } else if (s.kind == ShadingKind::Function) {
    const auto& d = s.xy_domain;
    for (int i = 0; i <= 15; ++i) {
      // The samples run along the diagonal of the domain, from its low corner at i = 0 to its high
      // corner at i = 15.
      const double in[2] = {d[0] + (d[1] - d[0]) * i / 15.0, d[2] + (d[3] - d[2]) * i / 15.0};
      add(shading_color_at(s, in));
    }
  } else {
    for (int i = 0; i <= 15; ++i) {
      const double t = s.t_domain[0] + (s.t_domain[1] - s.t_domain[0]) * i / 15.0;
      add(shading_color_at(s, std::span(&t, 1)));
    }
  }
  // Mid-grey avoids a division by zero when a mesh yields no vertices.
  if (n == 0) return {0.5, 0.5, 0.5, 1};
  return {r / static_cast<double>(n), g / static_cast<double>(n), b / static_cast<double>(n), 1};
}

}  // namespace parvela::engine
