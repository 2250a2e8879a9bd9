#include "engine/redaction/rewrite.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/content/text_show.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "engine/redaction/image_redact.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::redaction {

namespace {

constexpr Matrix6 kIdentity{1, 0, 0, 1, 0, 0};

Matrix6 mul(const Matrix6& a, const Matrix6& b) { return matrix_concat(a, b); }
Matrix6 translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

struct TextParams {
  std::string font;
  double char_spacing = 0;
  double word_spacing = 0;
  double scale = 100;
  double leading = 0;
  double size = 12;
  double rise = 0;
  Matrix6 tm = kIdentity;
  Matrix6 tlm = kIdentity;
  std::int32_t render_mode = 0;
};

struct Saved {
  TextParams text;
  Matrix6 ctm;
};

// A marked-content sequence still open in the output: where its opening
// operation was written, so that it can be rewritten once the sequence is
// known to have lost glyphs or images.
struct MarkedSequence {
  std::size_t out_start = 0;
  std::size_t out_end = 0;
  const ContentOp* op = nullptr;
  bool lost = false;
};

struct GlyphBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::uint64_t start = 0, end = 0;
  double advance = 0;
};

struct Element {
  bool is_number = false;
  double number = 0;
  std::string bytes;
};

double operand(const ContentOp& op, std::size_t index_from_end, std::size_t count) {
  const ContentValue& v = op.operands[op.operands.size() - count + index_from_end].value;
  return v.kind == ContentValue::Kind::Number ? v.number : 0.0;
}

double first_number(const ContentOp& op) {
  if (op.operands.empty()) return 0;
  const ContentValue& v = op.operands.front().value;
  return v.kind == ContentValue::Kind::Number ? v.number : 0.0;
}

Matrix6 last_six(const ContentOp& op) {
  Matrix6 m{};
  for (std::size_t i = 0; i < 6; ++i) m[i] = operand(op, i, 6);
  return m;
}

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool glyph_covered(const GlyphBox& g, const std::vector<Rect>& areas) {
  const double area = (g.max_x - g.min_x) * (g.max_y - g.min_y);
  const double cx = (g.min_x + g.max_x) / 2, cy = (g.min_y + g.max_y) / 2;
  for (const Rect& r : areas) {
    const bool centre_in = r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3];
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

bool is_path_construction(const std::string& op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re";
}

bool is_path_painting(const std::string& op) {
  return op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*" || op == "S" ||
         op == "s" || op == "n";
}

class StreamRewriter {
 public:
  StreamRewriter(RewriteContext& context, ByteSpan source, const Matrix6& ctm, const ResourceScope& scope,
                 std::uint32_t depth)
      : ctx_(context), src_(source), ctm_(ctm), scope_(scope), depth_(depth) {
    out_.reserve(source.size() + 64);
  }

  RewriteResult run() {
    std::vector<ContentOp> ops;
    ContentOpCursor cursor{src_, 0};
    while (auto op = parse_content_ops(cursor)) ops.push_back(std::move(*op));
    for (const ContentOp& op : ops) dispatch(op);
    while (!marked_.empty()) close_marked();
    for (std::size_t i = 0; i < stack_.size(); ++i) out_ += "Q\n";
    return {Bytes(out_.begin(), out_.end()), changed_};
  }

 private:
  void dispatch(const ContentOp& op);
  void show_text(const ContentOp& op);
  void record_path(const ContentOp& op);
  void paint_path(const ContentOp& op);
  void do_xobject(const ContentOp& op);
  void do_form(const ContentOp& op, const Object& form, std::optional<ObjectId> id);
  void close_marked();
  void lose_content() {
    for (MarkedSequence& m : marked_) m.lost = true;
  }
  std::shared_ptr<const FontInfo> font();
  // The operand as the source wrote it.
  std::string_view operand_text(const ContentOperand& operand) const {
    const std::uint64_t end = std::min<std::uint64_t>(operand.end, src_.size());
    const std::uint64_t start = std::min(operand.start, end);
    return as_text(src_.subspan(start, end - start));
  }

  RewriteContext& ctx_;
  ByteSpan src_;
  Matrix6 ctm_;
  const ResourceScope& scope_;
  std::uint32_t depth_;
  std::string out_;
  bool changed_ = false;
  TextParams text_;
  std::vector<Saved> stack_;
  std::map<std::string, std::shared_ptr<const FontInfo>> fonts_;
  RedactionPath path_;
  std::vector<ByteRange> held_;
  std::string clip_;
  std::vector<MarkedSequence> marked_;
};

void StreamRewriter::dispatch(const ContentOp& op) {
  const std::string& o = op.op;
  const std::size_t n = op.operands.size();
  if (o == "q") {
    stack_.push_back({text_, ctm_});
    copy_operation(src_, op, out_);
  } else if (o == "Q") {
    // A Q without its q would pop the state the page run wraps the content
    // in, and the area fills after it would be drawn under whatever
    // transformation or clip the content left behind.
    if (stack_.empty()) return;
    text_ = stack_.back().text;
    ctm_ = stack_.back().ctm;
    stack_.pop_back();
    copy_operation(src_, op, out_);
  } else if (o == "cm" && n >= 6) {
    ctm_ = mul(last_six(op), ctm_);
    copy_operation(src_, op, out_);
  } else if (o == "BT") {
    text_.tm = text_.tlm = kIdentity;
    copy_operation(src_, op, out_);
  } else if (o == "Tc" || o == "Tw" || o == "Tz" || o == "TL" || o == "Ts" || o == "Tr") {
    const double v = first_number(op);
    if (o == "Tc") text_.char_spacing = v;
    if (o == "Tw") text_.word_spacing = v;
    if (o == "Tz") text_.scale = v;
    if (o == "TL") text_.leading = v;
    if (o == "Ts") text_.rise = v;
    if (o == "Tr") text_.render_mode = saturate_i32(v);
    copy_operation(src_, op, out_);
  } else if (o == "Tf" && n >= 2) {
    const ContentValue& name = op.operands[n - 2].value;
    if (name.kind == ContentValue::Kind::Name) text_.font = name.bytes;
    text_.size = operand(op, 1, 2);
    copy_operation(src_, op, out_);
  } else if ((o == "Td" || o == "TD") && n >= 2) {
    const double tx = operand(op, 0, 2), ty = operand(op, 1, 2);
    if (o == "TD") text_.leading = -ty;
    text_.tlm = mul(translate(tx, ty), text_.tlm);
    text_.tm = text_.tlm;
    copy_operation(src_, op, out_);
  } else if (o == "Tm" && n >= 6) {
    text_.tm = text_.tlm = last_six(op);
    copy_operation(src_, op, out_);
  } else if (o == "T*") {
    text_.tlm = mul(translate(0, -text_.leading), text_.tlm);
    text_.tm = text_.tlm;
    copy_operation(src_, op, out_);
  } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
    show_text(op);
  } else if (is_path_construction(o) || o == "W" || o == "W*") {
    record_path(op);
  } else if (is_path_painting(o)) {
    paint_path(op);
  } else if (o == "Do") {
    do_xobject(op);
  } else if (o == "BI") {
    bool touched = false;
    redact_inline_image(ctx_, op, ctm_, scope_, src_, out_, touched);
    if (touched) lose_content();
    changed_ = changed_ || touched;
  } else if (o == "BDC" || o == "BMC") {
    marked_.push_back({out_.size(), 0, &op, false});
    copy_operation(src_, op, out_);
    marked_.back().out_end = out_.size();
  } else if (o == "EMC") {
    if (!marked_.empty()) close_marked();
    copy_operation(src_, op, out_);
  } else {
    copy_operation(src_, op, out_);
  }
}

std::shared_ptr<const FontInfo> StreamRewriter::font() {
  if (auto it = fonts_.find(text_.font); it != fonts_.end()) return it->second;
  std::shared_ptr<const FontInfo> info;
  const ResourceEntry entry = find_resource(ctx_.document, scope_, "Font", text_.font);
  if (entry.value && entry.value->dict_of()) {
    info = std::make_shared<const FontInfo>(load_font_info(&ctx_.document, *entry.value));
  } else {
    info = std::make_shared<const FontInfo>();
  }
  fonts_.emplace(text_.font, info);
  return info;
}

void StreamRewriter::show_text(const ContentOp& op) {
  if (ctx_.images_only) return copy_operation(src_, op, out_);
  const std::string& o = op.op;
  const std::size_t n = op.operands.size();
  std::string prefix;
  if (o == "'") {
    text_.tlm = mul(translate(0, -text_.leading), text_.tlm);
    text_.tm = text_.tlm;
    prefix = "T* ";
  } else if (o == "\"" && n >= 3) {
    text_.word_spacing = operand(op, 0, 3);
    text_.char_spacing = operand(op, 1, 3);
    text_.tlm = mul(translate(0, -text_.leading), text_.tlm);
    text_.tm = text_.tlm;
    prefix = format_number(text_.word_spacing) + " Tw " + format_number(text_.char_spacing) + " Tc T* ";
  }
  std::vector<const ContentValue*> elements;
  if (n > 0) {
    const ContentValue& last = op.operands.back().value;
    if (o == "TJ" && last.kind == ContentValue::Kind::Array) {
      for (const ContentValue& e : last.elements) elements.push_back(&e);
    } else if (o != "TJ" && last.kind == ContentValue::Kind::String) {
      elements.push_back(&last);
    }
  }
  const std::shared_ptr<const FontInfo> info = font();
  const FontInfo& f = *info;
  const bool vertical = f.vertical();
  const double th = text_.scale / 100;
  const double size = text_.size;
  double pending = 0;
  std::uint64_t removed = 0;
  std::vector<Element> kept;
  for (const ContentValue* e : elements) {
    if (e->kind == ContentValue::Kind::Number) {
      const double adj = e->number;
      text_.tm = vertical ? mul(translate(0, -adj / 1000 * size), text_.tm)
                          : mul(translate(-adj / 1000 * size * th, 0), text_.tm);
      pending += adj;
      continue;
    }
    if (e->kind != ContentValue::Kind::String) continue;
    const ByteSpan bytes = as_bytes(e->bytes);
    std::vector<SplitCode> codes;
    if (f.is_composite) {
      codes = f.code_map.cid_maps ? f.code_map.cid_maps->cmap.split_codes(bytes) : split_fixed_width_codes(bytes, 2);
    } else {
      for (std::uint8_t b : bytes) codes.push_back({b, 1});
    }
    std::vector<GlyphBox> boxes;
    std::uint64_t at = 0;
    for (const SplitCode& sc : codes) {
      std::uint32_t key = sc.code;
      if (f.is_composite && f.code_map.cid_maps) key = f.code_map.cid_maps->cmap.cid_for_code(sc.code);
      const double w = f.glyph_width(key);
      const double tw = sc.length == 1 && sc.code == 32 ? text_.word_spacing : 0;
      const Matrix6 trm = mul(mul({size * th, 0, 0, size, 0, text_.rise}, text_.tm), ctm_);
      GlyphBox g;
      g.start = at;
      g.end = at + sc.length;
      at = g.end;
      double xs[2], ys[2];
      if (!vertical) {
        xs[0] = 0, xs[1] = w / 1000, ys[0] = -0.22, ys[1] = 0.85;
        g.advance = ((w / 1000) * size + text_.char_spacing + tw) * th;
      } else {
        std::array<double, 3> vm{f.default_vertical_metrics[1], w / 2, f.default_vertical_metrics[0]};
        if (auto it = f.vertical_metrics.find(key); it != f.vertical_metrics.end()) vm = it->second;
        const double w1y = vm[0], vx = vm[1], vy = vm[2];
        xs[0] = -vx / 1000, xs[1] = (w - vx) / 1000, ys[0] = -vy / 1000 - 0.22, ys[1] = -vy / 1000 + 0.85;
        g.advance = (w1y / 1000) * size + text_.char_spacing + tw;
      }
      g.min_x = g.min_y = std::numeric_limits<double>::infinity();
      g.max_x = g.max_y = -std::numeric_limits<double>::infinity();
      for (double x : xs) {
        for (double y : ys) {
          const double px = trm[0] * x + trm[2] * y + trm[4], py = trm[1] * x + trm[3] * y + trm[5];
          g.min_x = std::min(g.min_x, px);
          g.max_x = std::max(g.max_x, px);
          g.min_y = std::min(g.min_y, py);
          g.max_y = std::max(g.max_y, py);
        }
      }
      text_.tm = vertical ? mul(translate(0, g.advance), text_.tm) : mul(translate(g.advance, 0), text_.tm);
      boxes.push_back(g);
    }
    for (const GlyphBox& g : boxes) {
      if (glyph_covered(g, ctx_.areas)) {
        ++removed;
        const double dd = vertical ? size : size * th;
        if (std::fabs(dd) > 1e-9) pending += g.advance * -1000 / dd;
        continue;
      }
      if (std::fabs(pending) > 1e-9) {
        kept.push_back({true, pending, {}});
        pending = 0;
      }
      const std::string_view piece = std::string_view(e->bytes).substr(g.start, g.end - g.start);
      if (kept.empty() || kept.back().is_number) kept.push_back({false, 0, {}});
      kept.back().bytes.append(piece);
    }
  }
  if (removed == 0) return copy_operation(src_, op, out_);
  ctx_.report.glyphs_removed += removed;
  if (std::fabs(pending) > 1e-9) kept.push_back({true, pending, {}});
  out_ += prefix;
  out_ += "[";
  for (const Element& e : kept) {
    if (e.is_number) {
      out_ += " " + format_number(e.number) + " ";
    } else {
      out_ += "<";
      append_hex_upper(as_bytes(e.bytes), out_);
      out_ += ">";
    }
  }
  out_ += "] TJ\n";
  changed_ = true;
  lose_content();
}

void StreamRewriter::record_path(const ContentOp& op) {
  const std::string& o = op.op;
  const std::size_t n = op.operands.size();
  const std::size_t need = o == "m" || o == "l" ? 2 : o == "v" || o == "y" || o == "re" ? 4 : o == "c" ? 6 : 0;
  if (n < need) return copy_operation(src_, op, out_);
  const auto v = [&](std::size_t i) { return operand(op, i, need); };
  if (o == "m") path_.move_to(v(0), v(1), ctm_);
  if (o == "l") path_.line_to(v(0), v(1), ctm_);
  if (o == "c") path_.curve_to(v(0), v(1), v(2), v(3), v(4), v(5), ctm_);
  if (o == "v") path_.curve_v(v(0), v(1), v(2), v(3), ctm_);
  if (o == "y") path_.curve_y(v(0), v(1), v(2), v(3), ctm_);
  if (o == "re") path_.rect(v(0), v(1), v(2), v(3), ctm_);
  if (o == "h") path_.close();
  if (o == "W" || o == "W*") clip_ = o;
  held_.push_back({op.start, op.end});
}

void StreamRewriter::paint_path(const ContentOp& op) {
  if (op.op == "n" || ctx_.images_only) {
    write_held_back_path(src_, held_, op, out_);
  } else if (paint_held_back_path(ctx_.areas, path_, held_, clip_, op, ctm_, src_, out_)) {
    ++ctx_.report.paths_modified;
    changed_ = true;
  }
  path_.clear();
  held_.clear();
  clip_.clear();
}

void StreamRewriter::do_xobject(const ContentOp& op) {
  if (op.operands.empty() || op.operands.back().value.kind != ContentValue::Kind::Name) {
    return copy_operation(src_, op, out_);
  }
  const std::string& name = op.operands.back().value.bytes;
  const ResourceEntry entry = find_resource(ctx_.document, scope_, "XObject", name);
  if (!entry.value) return copy_operation(src_, op, out_);
  const Object xobject = *entry.value;
  const auto subtype = xobject.dict_get_name("Subtype");
  if (subtype == std::optional<std::string_view>("Form")) return do_form(op, xobject, entry.id);
  if (subtype == std::optional<std::string_view>("Image")) {
    bool touched = false;
    redact_image_do(ctx_, xobject, name, entry.id, ctm_, scope_, src_, op, out_, touched);
    if (touched) lose_content();
    changed_ = changed_ || touched;
    return;
  }
  copy_operation(src_, op, out_);
}

void StreamRewriter::do_form(const ContentOp& op, const Object& form, std::optional<ObjectId> id) {
  Matrix6 fm = kIdentity;
  if (const Array* m = ctx_.document.resolve(form.dict_get("Matrix") ? *form.dict_get("Matrix") : Object::null_ref())
                           .as_array();
      m && m->size() >= 6) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (auto v = (*m)[i].as_number()) fm[i] = *v;
    }
  }
  const Matrix6 m = mul(fm, ctm_);
  bool reaches = true;
  const Object* bbox_value = form.dict_get("BBox");
  const Array* bbox = bbox_value ? ctx_.document.resolve(*bbox_value).as_array() : nullptr;
  if (bbox && bbox->size() >= 4) {
    double b[4];
    for (std::size_t i = 0; i < 4; ++i) b[i] = (*bbox)[i].as_number().value_or(0.0);
    Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (auto [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
      const double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
      box = {std::min(box[0], px), std::min(box[1], py), std::max(box[2], px), std::max(box[3], py)};
    }
    reaches = std::any_of(ctx_.areas.begin(), ctx_.areas.end(), [&](const Rect& a) {
      return box[2] > a[0] && box[0] < a[2] && box[3] > a[1] && box[1] < a[3];
    });
  }
  if (!reaches || ctx_.areas.empty()) return copy_operation(src_, op, out_);
  if (depth_ >= kMaxRewriteFormDepth) {
    ++ctx_.report.forms_modified;
    changed_ = true;
    if (id) ctx_.displaced.insert(*id);
    lose_content();
    return;
  }
  const bool exclusive = id && scope_.in_place && count_references(ctx_.document, *id) < 2;
  Bytes content;
  if (auto earlier = exclusive ? ctx_.rewritten_forms.find(*id) : ctx_.rewritten_forms.end();
      earlier != ctx_.rewritten_forms.end()) {
    content = earlier->second;
  } else if (const Stream* s = form.as_stream()) {
    content = content::decode_stream_data(ctx_.document, *s);
  }
  ResourceScope form_scope = scope_;
  if (const Object* res = form.dict_get("Resources")) {
    form_scope.owner = id;
    const Object& resolved = ctx_.document.resolve(*res);
    form_scope.resources = resolved.is_null() ? std::nullopt : std::optional<Object>(resolved);
    const auto res_ref = res->as_reference();
    form_scope.in_place = exclusive && (!res_ref || count_references(ctx_.document, *res_ref) < 2);
  }
  RewriteResult result = rewrite_content(ctx_, content, m, form_scope, depth_ + 1);
  if (!result.changed) return copy_operation(src_, op, out_);
  ++ctx_.report.forms_modified;
  changed_ = true;
  lose_content();
  if (!id) return;
  if (exclusive) {
    ctx_.rewritten_forms[*id] = result.content;
    ctx_.updates.push_back(ReplaceFormContent{*id, std::move(result.content)});
    copy_operation(src_, op, out_);
    return;
  }
  std::string fresh = next_xobject_name(ctx_);
  out_ += "/" + fresh + " Do\n";
  ctx_.updates.push_back(AddForm{scope_.owner, std::move(result.content), std::move(fresh), *id});
  ctx_.displaced.insert(*id);
}

constexpr std::string_view kReplacementKeys[] = {"ActualText", "Alt", "E"};

bool strip_replacement_texts(Object& properties) {
  Dictionary* d = properties.dict_of_mut();
  if (!d) return false;
  bool any = false;
  for (std::string_view key : kReplacementKeys) any = d->erase(key) || any;
  return any;
}

// The opening operation of a sequence that lost glyphs or images: its
// replacement texts (/ActualText, /Alt, /E) would still spell out what was
// removed, so they go. An inline property list is written again without
// them; a named one is changed where this page alone uses it, else copied
// under a new name.
void StreamRewriter::close_marked() {
  MarkedSequence m = marked_.back();
  marked_.pop_back();
  if (!m.lost || m.op->op != "BDC" || m.op->operands.size() < 2) return;
  const ContentOperand& tag = m.op->operands[m.op->operands.size() - 2];
  const ContentOperand& props = m.op->operands.back();
  if (tag.value.kind != ContentValue::Kind::Name) return;
  std::string replacement;
  if (props.value.kind == ContentValue::Kind::Name) {
    const ResourceEntry entry = find_resource(ctx_.document, scope_, "Properties", props.value.bytes);
    if (!entry.value) return;
    Object cleaned = *entry.value;
    if (!strip_replacement_texts(cleaned)) return;
    if (entry.id && scope_.in_place && count_references(ctx_.document, *entry.id) < 2) {
      ctx_.updates.push_back(ReplaceProperties{*entry.id, std::move(cleaned)});
      return;
    }
    std::string fresh = next_xobject_name(ctx_);
    replacement = std::string(operand_text(tag)) + " /" + fresh + " BDC\n";
    ctx_.updates.push_back(AddProperties{scope_.owner, std::move(fresh), std::move(cleaned)});
  } else {
    const std::uint64_t end = std::min<std::uint64_t>(props.end, src_.size());
    const std::uint64_t start = std::min(props.start, end);
    ParseOptions options;
    options.lenient_dictionaries = true;
    Parser parser(src_.subspan(start, end - start), options);
    auto read = parser.parse_object();
    if (!read) return;
    Object parsed = std::move(*read);
    if (!strip_replacement_texts(parsed)) return;
    Bytes text;
    serialize_object(parsed, text, false);
    replacement = std::string(operand_text(tag)) + " " + std::string(as_text(text)) + " BDC\n";
  }
  out_.replace(m.out_start, m.out_end - m.out_start, replacement);
  changed_ = true;
}

}  // namespace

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

std::string next_xobject_name(RewriteContext& context) {
  return "TamselRdX" + std::to_string(context.next_name_index++);
}

void copy_operation(ByteSpan source, const ContentOp& op, std::string& out) {
  const std::uint64_t end = std::min<std::uint64_t>(op.end, source.size());
  const std::uint64_t start = std::min(op.start, end);
  out.append(as_text(source.subspan(start, end - start)));
  out.push_back('\n');
}

RewriteResult rewrite_content(RewriteContext& context, ByteSpan content, const Matrix6& ctm,
                              const ResourceScope& scope, std::uint32_t depth) {
  return StreamRewriter(context, content, ctm, scope, depth).run();
}

}  // namespace parvela::engine::redaction
