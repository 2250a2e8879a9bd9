/*
 * Checks the geometry and object readers that content drawing rests on: matrices, path building
 * and bounds, flattening of curves into polylines, moving finished items by a matrix, and reading
 * numbers, matrices and stream data out of objects. Paths and items are written as literals and
 * compared whole, by single fields or by point counts. The object tests pass a null document where
 * nothing needs resolving and a filled Document where a reference has to be followed.
 */
#include "engine/content/graphics.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "engine/content/interpreter.h"
#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Kind = PathSegment::Kind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GraphicsMatrix, ConcatMapsByFirstThenSecond) {
  const Matrix scale{2, 0, 0, 2, 0, 0};
  const Matrix move{1, 0, 0, 1, 5, 7};
  // A point goes through the first argument, then the second. Scaling first leaves the offset at
  // 5, 7; moving first lets the scale double it to 10, 14.
  EXPECT_EQ(matrix_concat(scale, move), (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(matrix_concat(move, scale), (Matrix{2, 0, 0, 2, 10, 14}));
  // A rotation then a translation, checked on a point.
  const Matrix rot{0, 1, -1, 0, 0, 0};
  const Point p = apply_matrix(matrix_concat(rot, move), {1, 0});
  EXPECT_DOUBLE_EQ(p.x, 5);
  EXPECT_DOUBLE_EQ(p.y, 8);
}

TEST(GraphicsPath, RectTakesNegativeSizesAsGiven) {
  PathBuilder b;
  // The width of -5 carries the path from x 10 left to 5. Start corner and direction stay as
  // given, which matters because direction counts in nonzero winding fills.
  b.rect(10, 20, -5, 4);
  const Path want{{Kind::MoveTo, {10, 20}}, {Kind::LineTo, {5, 20}}, {Kind::LineTo, {5, 24}},
                  {Kind::LineTo, {10, 24}}, {Kind::Close, {}}};
  EXPECT_EQ(b.segments(), want);
}

TEST(GraphicsPath, ClosedSubpathsClosesEveryOpenSubpath) {
  const Path open_then_closed{{Kind::MoveTo, {0, 0}}, {Kind::LineTo, {1, 0}}, {Kind::MoveTo, {5, 5}},
                              {Kind::LineTo, {6, 5}}, {Kind::Close, {}}};
  const Path want{{Kind::MoveTo, {0, 0}}, {Kind::LineTo, {1, 0}}, {Kind::Close, {}}, {Kind::MoveTo, {5, 5}},
                  {Kind::LineTo, {6, 5}}, {Kind::Close, {}}};
  EXPECT_EQ(closed_subpaths(open_then_closed), want);
  // A lone MoveTo draws nothing and gets no Close.
  EXPECT_EQ(closed_subpaths({{Kind::MoveTo, {1, 1}}}).size(), 1u);
}

TEST(GraphicsPath, DeviceBoundsSkipsNaNAndCoversControlPoints) {
  const Path path{{Kind::MoveTo, {0, 0}}, {Kind::CurveTo, {-3, 9, 4, 4, 2, 2}}, {Kind::LineTo, {kNaN, 1}}};
  // The matrix maps x to 2x + 10 and leaves y alone. The control point at -3 sets the left edge,
  // 4, although the curve itself does not reach it; x 4 sets the right edge, 18. The box can thus
  // be larger than the drawn curve.
  const auto box = device_bounds(path, Matrix{2, 0, 0, 1, 10, 0});
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->min_x, 4);
  EXPECT_DOUBLE_EQ(box->max_x, 18);
  EXPECT_DOUBLE_EQ(box->min_y, 0);
  EXPECT_DOUBLE_EQ(box->max_y, 9);
  EXPECT_FALSE(device_bounds({{Kind::Close, {}}}, kIdentityMatrix));
}

TEST(GraphicsFlatten, PolylinesFollowMovesAndCloses) {
  struct Case {
    const char* name;
    Path path;
    std::vector<std::size_t> sizes;
  };
  // Sizes are points per polyline. Close adds the start as a last point, so two drawn points
  // become three. A LineTo with no current point acts as a move, and a cubic that is already flat
  // adds just its end point.
  const Case cases[] = {
      {"close returns to start", {{Kind::MoveTo, {0, 0}}, {Kind::LineTo, {10, 0}}, {Kind::Close, {}}}, {3}},
      {"two moves", {{Kind::MoveTo, {0, 0}}, {Kind::MoveTo, {5, 5}}}, {1, 1}},
      {"empty", {}, {}},
      {"leading line starts at its end point", {{Kind::LineTo, {3, 3}}, {Kind::LineTo, {4, 4}}}, {2}},
      {"straight cubic is its end point", {{Kind::MoveTo, {0, 0}}, {Kind::CurveTo, {1, 0, 2, 0, 3, 0}}}, {2}},
      {"coincident cubic", {{Kind::MoveTo, {1, 1}}, {Kind::CurveTo, {1, 1, 1, 1, 1, 1}}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = flatten_path(c.path, 0.2);
    std::vector<std::size_t> sizes;
    for (const auto& l : lines) sizes.push_back(l.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  const auto closed = flatten_path(cases[0].path, 0.2);
  EXPECT_DOUBLE_EQ(closed[0][2].x, 0);
}

TEST(GraphicsFlatten, CurveStaysWithinTolerance) {
  const Path path{{Kind::MoveTo, {0, 0}}, {Kind::CurveTo, {0, 100, 100, 100, 100, 0}}};
  const auto lines = flatten_path(path, 0.1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(lines[0].size(), 10u);
  // Midpoint of this symmetric cubic is (50, 75).
  double best = 1e9;
  // Measures to the nearest vertex, not the nearest segment, so the limit is looser than the
  // flattening tolerance of 0.1: a vertex need not fall right on the middle.
  for (const Point& p : lines[0]) best = std::min(best, std::hypot(p.x - 50, p.y - 75));
  EXPECT_LT(best, 0.5);
  EXPECT_DOUBLE_EQ(lines[0].back().x, 100);
}

TEST(GraphicsFlatten, NonFiniteAndHugeCoordinatesEndQuickly) {
  const double start = test::thread_cpu_seconds();
  const Path nan_curve{{Kind::MoveTo, {0, 0}}, {Kind::LineTo, {1, 1}}, {Kind::CurveTo, {kNaN, 0, 1, 1, 2, 2}},
                       {Kind::LineTo, {5, 5}}};
  const auto lines = flatten_path(nan_curve, 0.2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2u);  // stops at the bad segment, keeps what came before
  EXPECT_TRUE(flatten_path({{Kind::MoveTo, {kInf, 0}}}, 0.2).empty());

  // Many enormous curves: each subdivides to the depth bound, and the whole
  // flattening stops at the point budget.
  Path huge{{Kind::MoveTo, {0, 0}}};
  for (int i = 0; i < 200; ++i) huge.push_back({Kind::CurveTo, {-1e9, 1e9, 1e9, -1e9, 1, 1}});
  std::size_t points = 0;
  for (const auto& l : flatten_path(huge, 0.2)) points += l.size();
  EXPECT_LE(points, 2 * kMaxFlattenedPoints + 2);
  EXPECT_FALSE(flatten_path({{Kind::MoveTo, {0, 0}}, {Kind::CurveTo, {0, 9, 9, 9, 9, 0}}}, kNaN).empty());
  // Distances that overflow end the subdivision at once.
  const auto overflow =
      flatten_path({{Kind::MoveTo, {0, 0}}, {Kind::CurveTo, {-1e307, 1e307, 1e307, -1e307, 1e307, 1e307}}}, 0.2);
  EXPECT_EQ(overflow.at(0).size(), 2u);
  EXPECT_LT(test::thread_cpu_seconds() - start, 30.0);
}

TEST(GraphicsItems, TransformMovesPlacingMatricesOnly) {
  const Matrix m{1, 0, 0, 1, 5, 7};
  ContentItem fill{ContentItem::Fill{{{Kind::MoveTo, {1, 1}}}, {}, Matrix{2, 0, 0, 2, 0, 0}, false}};
  const ContentItem moved = transform_item(fill, m);
  // The path stays in its own space and the matrix takes the move: scale by 2, then shift by 5, 7.
  EXPECT_EQ(moved.get_if<ContentItem::Fill>()->ctm, (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(moved.get_if<ContentItem::Fill>()->path, fill.get_if<ContentItem::Fill>()->path);

  ContentItem::Shading sh;
  sh.clip = Path{{Kind::MoveTo, {3, 3}}};
  sh.shading_matrix = Matrix{3, 0, 0, 3, 0, 0};
  const ContentItem shaded = transform_item(ContentItem{sh}, m);
  const auto* s = shaded.get_if<ContentItem::Shading>();
  // A shading has two placing matrices and both take the move; its ctm starts as the identity and
  // so becomes m itself. The clip is left as it was.
  EXPECT_EQ(s->ctm, m);
  EXPECT_EQ(s->shading_matrix, (Matrix{3, 0, 0, 3, 5, 7}));
  EXPECT_EQ(s->clip, sh.clip);

  auto mask = std::make_shared<SoftMaskDef>();
  // The definition is held by shared pointer and other items may hold the same one, so the move
  // has to go into a copy.
  const ContentItem masked = transform_item(ContentItem{ContentItem::SoftMask{mask, 3}}, m);
  const auto* sm = masked.get_if<ContentItem::SoftMask>();
  EXPECT_NE(sm->soft_mask, mask);  // a new definition; the shared one is untouched
  EXPECT_EQ(sm->soft_mask->matrix, m);
  EXPECT_EQ(mask->matrix, kIdentityMatrix);
  EXPECT_EQ(sm->blend_mode, 3);
  // A group may come without a mask; its null pointer has to be passed over, not copied from.
  EXPECT_EQ(transform_item(ContentItem{ContentItem::GroupBegin{}}, m).get_if<ContentItem::GroupBegin>()->soft_mask,
            nullptr);
}

TEST(GraphicsItems, TextItemsCopyDeeplyAndMoveWithTheirForm) {
  ContentItem::Text t;
  // Text this long lives on the heap, so a copy that merely shared the pointer would show up when
  // the copy is changed below.
  t.text = "a longer string than fits inline in a std::string";
  t.codes = {1, 2, 3};
  t.ctm = Matrix{2, 0, 0, 2, 0, 0};
  const ContentItem item{t};
  ASSERT_EQ(item.kind(), ContentItem::Kind::Text);
  ASSERT_NE(item.get_if<ContentItem::Text>(), nullptr);
  EXPECT_EQ(item.get_if<ContentItem::Fill>(), nullptr);

  ContentItem copy = item;
  copy.get_if<ContentItem::Text>()->text = "changed";
  copy.get_if<ContentItem::Text>()->codes.push_back(4);
  EXPECT_EQ(item.get_if<ContentItem::Text>()->text, t.text);
  EXPECT_EQ(item.get_if<ContentItem::Text>()->codes, t.codes);
  copy = item;  // assigning copies too
  EXPECT_EQ(copy.get_if<ContentItem::Text>()->text, t.text);
  EXPECT_NE(copy.get_if<ContentItem::Text>(), item.get_if<ContentItem::Text>());

  const ContentItem moved = transform_item(item, Matrix{1, 0, 0, 1, 5, 7});
  EXPECT_EQ(moved.get_if<ContentItem::Text>()->ctm, (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(item.get_if<ContentItem::Text>()->ctm, t.ctm);
  EXPECT_NE(item_to_json_line(moved).find("\"text\":\"a longer"), std::string::npos);
}

// ---- Object helpers ----

Object num_list() {
  return Object::array({Object::integer(1), Object::real(2.5), Object::name("X"), Object::string("s")});
}

TEST(GraphicsObjects, NumberReaders) {
  const Object list = num_list();
  // collect_numbers keeps positions and puts 0 for what is no number; resolve_number_array drops
  // such entries, so later numbers would move up. number_array follows the first, as the document
  // test below shows.
  EXPECT_EQ(collect_numbers(nullptr, *list.as_array()), (std::vector<double>{1, 2.5, 0, 0}));
  EXPECT_EQ(resolve_number_array(nullptr, *list.as_array()), (std::vector<double>{1, 2.5}));
  EXPECT_TRUE(number_array(nullptr, nullptr).empty());
  const Object dict = Object::dictionary({});
  EXPECT_TRUE(number_array(nullptr, &dict).empty());
}

TEST(GraphicsObjects, MatrixReaders) {
  const Object five = Object::array({Object::integer(2), Object::integer(0), Object::integer(0),
                                     Object::integer(2), Object::integer(5)});
  // Fewer than six entries give the identity. From the seven built next, the first six are used
  // and the 9 is ignored.
  EXPECT_EQ(matrix_from_object(nullptr, &five), kIdentityMatrix);
  Array seven = *five.as_array();
  seven.push_back(Object::integer(5));
  seven.push_back(Object::integer(9));
  const Object seven_obj = Object::array(seven);
  EXPECT_EQ(matrix_from_object(nullptr, &seven_obj), (Matrix{2, 0, 0, 2, 5, 5}));

  const Array with_name{Object::integer(2), Object::name("X"), Object::integer(0),
                        Object::real(2), Object::integer(5), Object::integer(5)};
  // An operand that is no number takes the identity's value for its place: 0 at the second, but 1
  // at the first and fourth, as the next case shows.
  EXPECT_EQ(matrix_from_operands(with_name), (Matrix{2, 0, 0, 2, 5, 5}));
  const Array with_name_at_a{Object::name("X"), Object::integer(0), Object::integer(0),
                             Object::name("Y"), Object::integer(0), Object::integer(0)};
  EXPECT_EQ(matrix_from_operands(with_name_at_a), kIdentityMatrix);
  EXPECT_EQ(matrix_from_operands(std::span(*five.as_array())), kIdentityMatrix);
}

Bytes deflate(std::string_view text) {
  // compressBound is the worst case, so the buffer cannot be too small; compress then writes the
  // real length into size, and resize cuts the rest off.
  uLongf size = compressBound(text.size());
  Bytes out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

TEST(GraphicsObjects, ReferencesAndStreamsThroughTheDocument) {
  Document doc;
  doc.objects[ObjectId{1, 0}] = num_list();
  Dictionary dict;
  dict.set("Filter", Object::name("FlateDecode"));
  const Bytes packed = deflate("0 0 m 1 1 l S");
  doc.objects[ObjectId{2, 0}] = Object::stream(dict, packed);

  const Object ref = Object::reference({1, 0});
  EXPECT_EQ(number_array(&doc, &ref), (std::vector<double>{1, 2.5, 0, 0}));
  // Without a document a reference leads nowhere.
  EXPECT_TRUE(number_array(nullptr, &ref).empty());

  const Object stream_ref = Object::reference({2, 0});
  // Resolving does not decompress: the raw bytes are still the packed ones. raw_stream_bytes does
  // not follow a reference by itself, so the same kind of object passed unresolved gives nothing.
  EXPECT_EQ(raw_stream_bytes(doc.resolve(stream_ref)), packed);
  EXPECT_TRUE(raw_stream_bytes(ref).empty());
  const auto data = resolved_stream_data(&doc, stream_ref);
  ASSERT_TRUE(data && *data);
  EXPECT_EQ(as_text(**data), "0 0 m 1 1 l S");
  EXPECT_FALSE(resolved_stream_data(&doc, Object::dictionary({})));
  const auto plain = stream_object_data(&doc, Object::integer(3));
  // Unlike resolved_stream_data, which returns nothing for a dictionary, stream_object_data
  // answers an object that is no stream with present but empty bytes.
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

}  // namespace
}  // namespace parvela::engine
