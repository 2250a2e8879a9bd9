/*
 * Rewrites one content stream so that covered glyphs, paths, images and forms are no longer drawn
 * by it. rewrite_content runs a StreamRewriter under a ContentProcessor, which reports operations
 * through begin, show, adjust and end, and the rewriter appends original or replacement bytes to
 * out_. Path operators wait until the painting operator decides their fate, and marked-content
 * openings are corrected when their sequence closes. Forms are rewritten by recursion with their
 * own matrix and resources. Changes to other objects are queued in the context's updates, and the
 * caller learns from changed whether the new content differs.
 */
#include "engine/redaction/rewrite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "engine/content/content_processor.h"
#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/content/text_show.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "engine/redaction/image_redact.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::redaction {

namespace {

constexpr Matrix6 kIdentity{1, 0, 0, 1, 0, 0};
// Numbers of rewritten operators are spelled as redaction's other writers
// spell them.
constexpr NumberFormat kRewriteNumbers = NumberFormat::rounded(4);

// The left matrix is applied first, so callers put the innermost transformation on the left.
Matrix6 mul(const Matrix6& a, const Matrix6& b) { return matrix_concat(a, b); }
Matrix6 translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

// A marked-content sequence still open in the output: where its opening
// operation was written, so that it can be rewritten once the sequence is
// known to have lost glyphs or images.
struct MarkedSequence {
  // Offsets into out_. They stay valid because later output is appended and sequences close from
  // the innermost outwards, so a replacement only moves bytes behind the openings that are still
  // waiting.
  std::size_t out_start = 0;
  std::size_t out_end = 0;
  // "BDC" with its tag and property list; none for "BMC" or an opening
  // with fewer operands.
  std::optional<std::pair<ContentToken, ContentToken>> properties;
  bool lost = false;
};

// The box is in page space, start and end are byte offsets within the shown string, and the
// advance is the move along the writing direction before the text matrix.
struct GlyphBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::uint64_t start = 0, end = 0;
  double advance = 0;
};

// One entry of the replacement array, either an adjustment or string bytes, as is_number tells.
struct Element {
  bool is_number = false;
  double number = 0;
  std::string bytes;
};

// The last `count` operands' numbers (0 for anything else), the first
// of them at index 0.
double operand(std::span<const ContentToken> operands, std::size_t index_from_end, std::size_t count) {
  // The caller must have checked that at least count operands exist, or the subtraction wraps.
  // Surplus operands in front are ignored: with 9 5 7 and a count of 2, index 0 is 5.
  return operands[operands.size() - count + index_from_end].number_or_zero();
}

// A glyph goes when an area covers at least a fifth of its box or contains its centre. A 10 by 10
// box overlapped by 2 by 10 has a share of 0.2 and is removed; at 1.5 by 10 it stays. Each area is
// judged alone, so partial overlaps do not add up.
bool glyph_covered(const GlyphBox& g, const std::vector<Rect>& areas) {
  const double area = (g.max_x - g.min_x) * (g.max_y - g.min_y);
  const double cx = (g.min_x + g.max_x) / 2, cy = (g.min_y + g.max_y) / 2;
  for (const Rect& r : areas) {
    const bool centre_in = r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3];
    // A box without area, such as that of a zero-width glyph, would make the share a division by
    // zero, so only its centre counts.
    if (!(area > 1e-9)) {
      if (centre_in) return true;
      continue;
    }
    const double ox = std::min(g.max_x, r[2]) - std::max(g.min_x, r[0]);
    const double oy = std::min(g.max_y, r[3]) - std::max(g.min_y, r[1]);
    if (ox > 0 && oy > 0 && ox * oy / area >= 0.2) return true;
    if (centre_in) return true;
  }
  return false;
}

// The clip operators count as construction because they stand between the path and its painting
// operator and have to be held back with it.
bool is_path_construction(ContentOperator op) {
  using enum ContentOperator;
  return op == MoveTo || op == LineTo || op == CurveTo || op == CurveV || op == CurveY || op == ClosePath ||
         op == Rect || op == Clip || op == ClipEvenOdd;
}

bool is_path_painting(ContentOperator op) {
  using enum ContentOperator;
  return op == Fill || op == FillCompat || op == FillEvenOdd || op == FillStroke || op == FillStrokeEvenOdd ||
         op == CloseFillStroke || op == CloseFillStrokeEvenOdd || op == Stroke || op == CloseStroke || op == EndPath;
}

bool is_text_show(ContentOperator op) {
  using enum ContentOperator;
  return op == ShowText || op == ShowTextArray || op == NextLineShow || op == SpacingNextLineShow;
}

// The rewriting of one stream, as a consumer of the content processor:
// the processor keeps the matrices and the text state, this decides per
// operation whether its bytes are copied, cut or replaced.
class StreamRewriter final : public ContentConsumer {
 public:
  // The context and scope are kept as references and the source as a view, so all three must
  // outlive the rewriter.
  StreamRewriter(RewriteContext& context, ByteSpan source, const Matrix6& ctm, const ResourceScope& scope,
                 std::uint32_t depth)
      : ctx_(context), src_(source), scope_(scope), depth_(depth), state_(InterpretLimits{}) {
    state_.graphics.ctm = ctm;
    out_.reserve(source.size() + 64);
  }

  // Sequences still open at the end may have lost content too, so they are closed before the
  // result is taken. Each q left unmatched gets a Q, so that the saved state does not leak into
  // whatever is drawn after this stream.
  RewriteResult run() {
    ContentProcessor(state_, *this).run(src_);
    while (!marked_.empty()) close_marked();
    ContentWriter closing;
    for (std::size_t i = 0; i < state_.save_depth(); ++i) closing.restore();
    out_ += closing.str();
    return {Bytes(out_.begin(), out_.end()), changed_};
  }

  const FontInfo* font(std::string_view name) override;

  bool begin(const ContentOperation& op) override {
    // A Q without its q would pop the state the page run wraps the content
    // in, and the area fills after it would be drawn under whatever
    // transformation or clip the content left behind.
    if (op.op == ContentOperator::Restore && state_.save_depth() == 0) return false;
    if (is_text_show(op.op)) begin_show(op);
    return true;
  }

  void end(const ContentOperation& op) override;
  void show(const ContentOperation& op, ShownString& shown) override;
  // Adjustments from the source share one sum with the advances of removed glyphs, so neighbouring
  // ones are written as a single number.
  void adjust(const ContentOperation&, const ContentToken& number) override { pending_ += number.number_or_zero(); }

 private:
  const Matrix6& ctm() const { return state_.graphics.ctm; }
  void copy(const ContentOperation& op) {
    const std::size_t end = std::min(op.end, src_.size());
    const std::size_t start = std::min(op.start, end);
    out_.append(as_text(src_.subspan(start, end - start)));
    out_.push_back('\n');
  }
  void begin_show(const ContentOperation& op);
  void end_show(const ContentOperation& op);
  void record_path(const ContentOperation& op);
  void paint_path(const ContentOperation& op);
  void do_xobject(const ContentOperation& op);
  void do_form(const ContentOperation& op, const Object& form, std::optional<ObjectId> id);
  void close_marked();
  // Every open sequence is marked, not just the innermost, because the replacement text of an
  // outer one also describes what is nested in it.
  void lose_content() {
    for (MarkedSequence& m : marked_) m.lost = true;
  }
  // The operand as the source wrote it.
  std::string_view operand_text(const ContentToken& operand) const {
    const std::uint64_t end = std::min<std::uint64_t>(operand.end, src_.size());
    const std::uint64_t start = std::min<std::uint64_t>(operand.start, end);
    return as_text(src_.subspan(start, end - start));
  }

  RewriteContext& ctx_;
  ByteSpan src_;
  const ResourceScope& scope_;
  std::uint32_t depth_;
  ContentState state_;
  std::string out_;
  bool changed_ = false;
  // Fonts by resource name. Names without a usable font are cached too, so each name is looked up
  // once per stream.
  std::map<std::string, std::shared_ptr<const FontInfo>, std::less<>> fonts_;
  RedactionPath path_;
  // The source ranges of the current path's operators, in order. They go together with path_ and
  // clip_, and paint_path clears all three.
  std::vector<ByteRange> held_;
  std::string clip_;
  std::vector<MarkedSequence> marked_;
  // The text-showing operation under way: what is written before the
  // array that replaces it, the pieces kept, the adjustment not yet
  // written and the glyphs removed.
  std::string prefix_;
  std::vector<Element> kept_;
  double pending_ = 0;
  std::uint64_t removed_ = 0;
};

void StreamRewriter::end(const ContentOperation& op) {
  using enum ContentOperator;
  if (is_text_show(op.op)) return end_show(op);
  if (is_path_construction(op.op)) return record_path(op);
  if (is_path_painting(op.op)) return paint_path(op);
  switch (op.op) {
    case XObject:
      do_xobject(op);
      break;
    case InlineImage: {
      bool touched = false;
      redact_inline_image(ctx_, content_op_of(op), ctm(), scope_, src_, out_, touched);
      if (touched) lose_content();
      changed_ = changed_ || touched;
      break;
    }
    case BeginMarked: case BeginMarkedProperties: {
      // The start is taken before the opening is copied and the end after it, so the range also
      // covers the line feed that copy adds.
      MarkedSequence m{out_.size(), 0, std::nullopt, false};
      if (op.op == BeginMarkedProperties && op.all_operands.size() >= 2) {
        const std::size_t n = op.all_operands.size();
        // The last two operands are the tag and the property list; anything before them is
        // surplus.
        m.properties.emplace(op.all_operands[n - 2], op.all_operands[n - 1]);
      }
      marked_.push_back(std::move(m));
      copy(op);
      marked_.back().out_end = out_.size();
      break;
    }
    case EndMarked:
      // An EMC without an opening closes nothing and is copied as it stands.
      if (!marked_.empty()) close_marked();
      copy(op);
      break;
    default:
      copy(op);
      break;
  }
}

const FontInfo* StreamRewriter::font(std::string_view name) {
  if (auto it = fonts_.find(name); it != fonts_.end()) return it->second.get();
  std::shared_ptr<const FontInfo> info;
  const ResourceEntry entry = find_resource(ctx_.document, scope_, "Font", name);
  if (entry.value && entry.value->dict_of()) {
    info = std::make_shared<const FontInfo>(load_font_info(&ctx_.document, *entry.value));
  } else {
    // A missing font yields default metrics instead of null, so show can still place the glyphs
    // and test them against the areas.
    info = std::make_shared<const FontInfo>();
  }
  fonts_.emplace(std::string(name), info);
  return info.get();
}

// Resets the state of the previous operation; show and adjust may then run several times before
// end_show writes the outcome.
void StreamRewriter::begin_show(const ContentOperation& op) {
  prefix_.clear();
  kept_.clear();
  pending_ = 0;
  removed_ = 0;
  if (ctx_.images_only) return;
  // The line move and spacings of "'" and '"', kept on the line of the
  // "TJ" that takes the operator's place.
  ContentWriter prefix(kRewriteNumbers, ' ');
  if (op.op == ContentOperator::NextLineShow) {
    prefix.next_line();
  } else if (op.op == ContentOperator::SpacingNextLineShow && op.operands.size() >= 3) {
    // The three operands are word spacing, character spacing and the string. Both spacings have to
    // be set again because they remain in force for later text, and the replacing TJ cannot carry
    // them.
    prefix.word_spacing(op.operands[0].number_or_zero()).char_spacing(op.operands[1].number_or_zero()).next_line();
  }
  prefix_ = prefix.take_string();
}

// The glyphs of one string, placed from the text matrix the processor
// holds before the string and moved by the advances it decoded: those the
// areas cover leave the string, their advance kept as an adjustment.
void StreamRewriter::show(const ContentOperation&, ShownString& shown) {
  if (ctx_.images_only) return;
  const FontInfo& f = shown.font;
  const TextState& ts = state_.text;
  const bool vertical = f.vertical();
  const double th = ts.horizontal_scaling / 100;
  const double size = ts.font_size;
  const ByteSpan bytes = as_bytes(shown.string.bytes);
  std::vector<SplitCode> codes;
  // Composite fonts are split by their character map, or into two-byte codes without one; simple
  // fonts use one byte per code. The lengths matter later, since kept glyphs are cut from the
  // string by byte offset.
  if (f.is_composite) {
    codes = f.code_map.cid_maps ? f.code_map.cid_maps->cmap.split_codes(bytes) : split_fixed_width_codes(bytes, 2);
  } else {
    for (std::uint8_t b : bytes) codes.push_back({b, 1});
  }
  // The decoded run has one entry per character; the second and later
  // characters of a code carry no code of their own.
  const DecodedRun& run = shown.run;
  std::size_t entry = 0;
  Matrix6 tm = ts.text_matrix;
  std::vector<GlyphBox> boxes;
  std::uint64_t at = 0;
  for (const SplitCode& sc : codes) {
    std::uint32_t key = sc.code;
    // Widths of composite fonts are stored by CID, so the code is translated before the lookup.
    if (f.is_composite && f.code_map.cid_maps) key = f.code_map.cid_maps->cmap.cid_for_code(sc.code);
    const double w = f.glyph_width(key);
    // Takes glyph units to the page: font size, horizontal scaling and rise first, then the text
    // matrix, then the current transformation.
    const Matrix6 trm = mul(mul({size * th, 0, 0, size, 0, ts.rise}, tm), ctm());
    GlyphBox g;
    g.start = at;
    g.end = at + sc.length;
    at = g.end;
    // Adds up the entries belonging to one code. A code decoded to three characters has one entry
    // with its code and two with kNoCode, and skipping those would shift the advance of each later
    // glyph. If the run is shorter than the codes, the advance stays 0.
    if (entry < run.advances.size()) {
      g.advance = run.advances[entry++];
      while (entry < run.advances.size() && run.codes[entry] == kNoCode) g.advance += run.advances[entry++];
    }
    double xs[2], ys[2];
    if (!vertical) {
      // Type 3 widths are in glyph space, which the font matrix maps to
      // text space; other fonts use thousandths.
      xs[0] = 0, xs[1] = f.is_type3 ? w * f.font_matrix[0] : w / 1000, ys[0] = -0.22, ys[1] = 0.85;
    } else {
      // The glyph origin is shifted by vx and vy, by default half the width and the font's general
      // value. With w = 1000 and vy = 880 the box runs from -0.5 to 0.5 across and from -1.1 to
      // -0.03 in height.
      std::array<double, 3> vm{f.default_vertical_metrics[1], w / 2, f.default_vertical_metrics[0]};
      if (auto it = f.vertical_metrics.find(key); it != f.vertical_metrics.end()) vm = it->second;
      const double vx = vm[1], vy = vm[2];
      xs[0] = -vx / 1000, xs[1] = (w - vx) / 1000, ys[0] = -vy / 1000 - 0.22, ys[1] = -vy / 1000 + 0.85;
    }
    g.min_x = g.min_y = std::numeric_limits<double>::infinity();
    g.max_x = g.max_y = -std::numeric_limits<double>::infinity();
    // All four corners are mapped, because under rotation or skew two opposite ones would not give
    // the true extent.
    for (double x : xs) {
      for (double y : ys) {
        const double px = trm[0] * x + trm[2] * y + trm[4], py = trm[1] * x + trm[3] * y + trm[5];
        g.min_x = std::min(g.min_x, px);
        g.max_x = std::max(g.max_x, px);
        g.min_y = std::min(g.min_y, py);
        g.max_y = std::max(g.max_y, py);
      }
    }
    tm = vertical ? mul(translate(0, g.advance), tm) : mul(translate(g.advance, 0), tm);
    boxes.push_back(g);
  }
  for (const GlyphBox& g : boxes) {
    if (glyph_covered(g, ctx_.areas)) {
      ++removed_;
      // An adjustment moves against the writing direction in thousandths of the font size, hence
      // the minus. An advance of 6 at size 12 becomes -500. Horizontal scaling applies only to
      // horizontal text, and a size near zero adds nothing because the division would blow up.
      const double dd = vertical ? size : size * th;
      if (std::fabs(dd) > 1e-9) pending_ += g.advance * -1000 / dd;
      continue;
    }
    // The collected adjustment is written just before the next kept glyph, so a run of removed
    // glyphs leaves one number. If b goes from abc in the example above, the array is a, -500, c.
    if (std::fabs(pending_) > 1e-9) {
      kept_.push_back({true, pending_, {}});
      pending_ = 0;
    }
    const std::string_view piece = std::string_view(shown.string.bytes).substr(g.start, g.end - g.start);
    if (kept_.empty() || kept_.back().is_number) kept_.push_back({false, 0, {}});
    kept_.back().bytes.append(piece);
  }
}

void StreamRewriter::end_show(const ContentOperation& op) {
  // Text that lost nothing keeps its original bytes, including the original operator.
  if (ctx_.images_only || removed_ == 0) return copy(op);
  ctx_.report.glyphs_removed += removed_;
  // A gap after the last kept glyph must be written too, or text shown next without a new position
  // would slide into it.
  if (std::fabs(pending_) > 1e-9) kept_.push_back({true, pending_, {}});
  std::vector<TextArrayPiece> pieces;
  pieces.reserve(kept_.size());
  for (const Element& e : kept_) {
    if (e.is_number) {
      pieces.emplace_back(e.number);
    } else {
      pieces.emplace_back(e.bytes);
    }
  }
  ContentWriter shown(kRewriteNumbers);
  shown.raw(prefix_).show_array(pieces, true);
  out_ += shown.str();
  changed_ = true;
  lose_content();
}

void StreamRewriter::record_path(const ContentOperation& op) {
  using enum ContentOperator;
  const std::span<const ContentToken> ops = op.all_operands;
  const std::size_t n = ops.size();
  // The number of operands each operator needs; closing and clipping take none.
  const std::size_t need = op.op == MoveTo || op.op == LineTo                       ? 2
                           : op.op == CurveV || op.op == CurveY || op.op == Rect ? 4
                           : op.op == CurveTo                                     ? 6
                                                                                  : 0;
  if (n < need) return copy(op);
  const auto v = [&](std::size_t i) { return operand(ops, i, need); };
  switch (op.op) {
    case MoveTo: path_.move_to(v(0), v(1), ctm()); break;
    case LineTo: path_.line_to(v(0), v(1), ctm()); break;
    case CurveTo: path_.curve_to(v(0), v(1), v(2), v(3), v(4), v(5), ctm()); break;
    case CurveV: path_.curve_v(v(0), v(1), v(2), v(3), ctm()); break;
    case CurveY: path_.curve_y(v(0), v(1), v(2), v(3), ctm()); break;
    case Rect: path_.rect(v(0), v(1), v(2), v(3), ctm()); break;
    case ClosePath: path_.close(); break;
    // The word mainly signals that a clip is pending; the operator itself is written from its held
    // range.
    case Clip: case ClipEvenOdd: clip_ = std::string(op.word()); break;
    default: break;
  }
  held_.push_back({op.start, op.end});
}

void StreamRewriter::paint_path(const ContentOperation& operation) {
  const ContentOp op = content_op_of(operation);
  // A path ended without painting shows nothing and at most sets a clip, so it is written back
  // even when it crosses an area. Paths are also left whole when only images are redacted.
  if (operation.op == ContentOperator::EndPath || ctx_.images_only) {
    write_held_back_path(src_, held_, op, out_);
  } else if (paint_held_back_path(ctx_.areas, path_, held_, clip_, op, ctm(), src_, out_)) {
    ++ctx_.report.paths_modified;
    changed_ = true;
  }
  path_.clear();
  held_.clear();
  clip_.clear();
}

void StreamRewriter::do_xobject(const ContentOperation& op) {
  // The last operand names the object. Without a name, or when the resource is missing, the
  // operation is passed through unchanged.
  if (op.all_operands.empty() || !op.all_operands.back().is_name()) return copy(op);
  const std::string& name = op.all_operands.back().bytes;
  const ResourceEntry entry = find_resource(ctx_.document, scope_, "XObject", name);
  if (!entry.value) return copy(op);
  const Object xobject = *entry.value;
  const auto subtype = xobject.dict_get_name("Subtype");
  if (subtype == std::optional<std::string_view>("Form")) return do_form(op, xobject, entry.id);
  if (subtype == std::optional<std::string_view>("Image")) {
    bool touched = false;
    redact_image_do(ctx_, xobject, name, entry.id, ctm(), scope_, src_, content_op_of(op), out_, touched);
    if (touched) lose_content();
    changed_ = changed_ || touched;
    return;
  }
  copy(op);
}

void StreamRewriter::do_form(const ContentOperation& op, const Object& form, std::optional<ObjectId> id) {
  Matrix6 fm = kIdentity;
  if (const Array* m = ctx_.document.resolve(form.dict_get("Matrix") ? *form.dict_get("Matrix") : Object::null_ref())
                           .as_array();
      m && m->size() >= 6) {
    for (std::size_t i = 0; i < 6; ++i) {
      // An entry that is no number keeps its identity value, so a partly broken matrix still gives
      // a usable one.
      if (auto v = (*m)[i].as_number()) fm[i] = *v;
    }
  }
  const Matrix6 m = mul(fm, ctm());
  // Stays true when there is no usable BBox, so such a form is walked instead of being assumed
  // clear of the areas.
  bool reaches = true;
  const Object* bbox_value = form.dict_get("BBox");
  const Array* bbox = bbox_value ? ctx_.document.resolve(*bbox_value).as_array() : nullptr;
  if (bbox && bbox->size() >= 4) {
    double b[4];
    for (std::size_t i = 0; i < 4; ++i) b[i] = (*bbox)[i].as_number().value_or(0.0);
    Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // The box is mapped by its four corners and enclosed again, as the matrix may rotate it. A
    // BBox 0 0 10 10 under 2 0 0 2 100 0 becomes 100 0 120 20.
    for (auto [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
      const double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
      box = {std::min(box[0], px), std::min(box[1], py), std::max(box[2], px), std::max(box[3], py)};
    }
    reaches = std::any_of(ctx_.areas.begin(), ctx_.areas.end(), [&](const Rect& a) {
      return box[2] > a[0] && box[0] < a[2] && box[3] > a[1] && box[1] < a[3];
    });
  }
  if (!reaches || ctx_.areas.empty()) return copy(op);
  // At the depth limit the form is left out altogether, since its content can no longer be
  // examined. This also ends the recursion of forms that draw themselves.
  if (depth_ >= kMaxRewriteFormDepth) {
    ++ctx_.report.forms_modified;
    changed_ = true;
    if (id) ctx_.displaced.insert(*id);
    lose_content();
    return;
  }
  // The form may be changed in place only if nothing else refers to it and the resources naming it
  // belong to this page alone; otherwise the cut would show up elsewhere.
  const bool exclusive = id && scope_.in_place && count_references(ctx_.document, *id) < 2;
  Bytes content;
  // A form drawn twice starts its second pass from the result of the first. An update replaces the
  // whole content, so starting from the original would bring back what was cut at the first
  // position.
  if (auto earlier = exclusive ? ctx_.rewritten_forms.find(*id) : ctx_.rewritten_forms.end();
      earlier != ctx_.rewritten_forms.end()) {
    content = earlier->second;
  } else if (const Stream* s = form.as_stream()) {
    content = content::decode_stream_data(ctx_.document, *s);
  }
  ResourceScope form_scope = scope_;
  // A form without its own resources keeps the surrounding scope. With its own, new names are
  // filed under the form, and changes in place also require that the resource dictionary is not
  // shared.
  if (const Object* res = form.dict_get("Resources")) {
    form_scope.owner = id;
    const Object& resolved = ctx_.document.resolve(*res);
    form_scope.resources = resolved.is_null() ? std::nullopt : std::optional<Object>(resolved);
    const auto res_ref = res->as_reference();
    form_scope.in_place = exclusive && (!res_ref || count_references(ctx_.document, *res_ref) < 2);
  }
  RewriteResult result = rewrite_content(ctx_, content, m, form_scope, depth_ + 1);
  // Nothing inside was touched, so the new content is discarded and the form is drawn as before.
  if (!result.changed) return copy(op);
  ++ctx_.report.forms_modified;
  changed_ = true;
  lose_content();
  // Both kinds of update refer to the form by id, so a changed form without one is no longer
  // drawn.
  if (!id) return;
  if (exclusive) {
    ctx_.rewritten_forms[*id] = result.content;
    ctx_.updates.push_back(ReplaceFormContent{*id, std::move(result.content)});
    copy(op);
    return;
  }
  // A shared form stays as it is for its other users; this stream draws a cut copy under a new
  // name, and the original's id is noted as displaced.
  std::string fresh = next_xobject_name(ctx_);
  out_ += ContentWriter().draw_object(fresh).str();
  ctx_.updates.push_back(AddForm{scope_.owner, std::move(result.content), std::move(fresh), *id});
  ctx_.displaced.insert(*id);
}

constexpr std::string_view kReplacementKeys[] = {"ActualText", "Alt", "E"};

bool strip_replacement_texts(Object& properties) {
  Dictionary* d = properties.dict_of_mut();
  if (!d) return false;
  bool any = false;
  // The erase stands first so that it runs for each key; the other way round, the first hit would
  // stop the remaining keys from being removed.
  for (std::string_view key : kReplacementKeys) any = d->erase(key) || any;
  return any;
}

// The opening operation of a sequence that lost glyphs or images: its
// replacement texts (/ActualText, /Alt, /E) would still spell out what was
// removed, so they go. An inline property list is written again without
// them; a named one is changed where this page alone uses it, else copied
// under a new name.
void StreamRewriter::close_marked() {
  MarkedSequence m = std::move(marked_.back());
  marked_.pop_back();
  if (!m.lost || !m.properties) return;
  const ContentToken& tag = m.properties->first;
  const ContentToken& props = m.properties->second;
  if (!tag.is_name()) return;
  std::string replacement;
  if (props.is_name()) {
    const ResourceEntry entry = find_resource(ctx_.document, scope_, "Properties", props.bytes);
    if (!entry.value) return;
    Object cleaned = *entry.value;
    // Without any of the three texts there is nothing to hide, so the opening stays as written and
    // no update is queued.
    if (!strip_replacement_texts(cleaned)) return;
    // The opening can stay here because it refers to the list by name, and the update changes the
    // object behind that name.
    if (entry.id && scope_.in_place && count_references(ctx_.document, *entry.id) < 2) {
      ctx_.updates.push_back(ReplaceProperties{*entry.id, std::move(cleaned)});
      return;
    }
    std::string fresh = next_xobject_name(ctx_);
    replacement = ContentWriter().operand(operand_text(tag)).name(fresh).op("BDC").take_string();
    ctx_.updates.push_back(AddProperties{scope_.owner, std::move(fresh), std::move(cleaned)});
  } else {
    const std::uint64_t end = std::min<std::uint64_t>(props.end, src_.size());
    const std::uint64_t start = std::min<std::uint64_t>(props.start, end);
    ParseOptions options;
    options.lenient_dictionaries = true;
    Parser parser(src_.subspan(start, end - start), options);
    auto read = parser.parse_object();
    if (!read) return;
    Object parsed = std::move(*read);
    if (!strip_replacement_texts(parsed)) return;
    Bytes text;
    serialize_object(parsed, text, false);
    replacement = ContentWriter().operand(operand_text(tag)).operand(as_text(text)).op("BDC").take_string();
  }
  // Only an earlier stretch of the output changes, and its length may change with it. The sequence
  // is already off the stack, and those still on it begin before this point.
  out_.replace(m.out_start, m.out_end - m.out_start, replacement);
  changed_ = true;
}

}  // namespace

// A missing category, a missing name and a null value all come back as an empty entry. The value
// is a pointer, not a copy, so it must not outlive the objects it points into. The id is set only
// when the entry itself is a reference.
ResourceEntry find_resource(const Document& document, const ResourceScope& scope, std::string_view category,
                            std::string_view name) {
  if (!scope.resources) return {};
  const Object* group = scope.resources->dict_get(category);
  if (!group) return {};
  const Object& dict = document.resolve(*group);
  const Object* value = dict.dict_get(name);
  if (!value) return {};
  const Object& resolved = document.resolve(*value);
  if (resolved.is_null()) return {};
  return {&resolved, value->as_reference()};
}

// Property lists take their names from here as well; one counter for the whole context keeps names
// from repeating between nested streams.
std::string next_xobject_name(RewriteContext& context) {
  return "TamselRdX" + std::to_string(context.next_name_index++);
}

// Clamps the range like append_range and ends it with a line feed, which separates it from the
// next operator.
void copy_operation(ByteSpan source, const ContentOp& op, std::string& out) {
  const std::uint64_t end = std::min<std::uint64_t>(op.end, source.size());
  const std::uint64_t start = std::min(op.start, end);
  out.append(as_text(source.subspan(start, end - start)));
  out.push_back('\n');
}

// The ctm is the matrix in force where the stream starts; do_form passes the form's matrix
// combined with the current one, so areas are compared in page space at each depth.
RewriteResult rewrite_content(RewriteContext& context, ByteSpan content, const Matrix6& ctm,
                              const ResourceScope& scope, std::uint32_t depth) {
  return StreamRewriter(context, content, ctm, scope, depth).run();
}

}  // namespace parvela::engine::redaction
