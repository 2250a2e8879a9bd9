/*
 * Reads function dictionaries of types 0, 2, 3 and 4 into PdfFunction records and evaluates those
 * records on lists of doubles. Parsing does the work that needs the document: it resolves
 * references, decodes streams, fills in defaults and rejects what it can't use. Evaluation then
 * needs only the record and reports no errors; bad arithmetic and missing inputs or samples fall
 * back to plain values, often 0. Stitching functions hold further functions, so both halves
 * recurse, through parse_function_at and evaluate_at. Type 4 programs become a tree of operations
 * that run_postscript executes on a stack of doubles.
 */
#include "engine/content/function.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/document/document.h"
#include "engine/content/graphics.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Functions parsed for one top-level function, sub-functions included. A
// stitching function may list the same sub-function many times at every
// level, which multiplies without this cap even when the depth is bounded.
constexpr std::size_t kMaxFunctionNodes = 4096;
// Below this width a domain or interval counts as empty.
constexpr double kTinyWidth = 2.220446049250313e-16;

// The position of a name here is cast straight to PostScriptOperator by find_postscript_operator,
// so the order must match the enumerators; inserting a name on one side only would shift the
// operators after it. "if" and "ifelse" are absent because parse_postscript_program handles them
// itself.
constexpr std::array<std::string_view, 40> kOperatorNames = {
    "abs", "add", "atan", "ceiling", "cos", "cvi", "cvr", "div", "exp", "floor",
    "idiv", "ln", "log", "mod", "mul", "neg", "round", "sin", "sqrt", "sub",
    "truncate", "and", "bitshift", "eq", "false", "ge", "gt", "le", "lt", "ne",
    "not", "or", "true", "xor", "copy", "dup", "exch", "index", "pop", "roll"};

// Passed by reference through the whole recursion, so siblings draw on the same count, where the
// depth argument limits nesting alone.
struct ParseBudget {
  std::size_t nodes = 0;
};

// Lets short Encode, Decode, C0 and C1 arrays stand, with the caller choosing what a missing entry
// means.
double at_or(const std::vector<double>& v, std::size_t i, double fallback) {
  return i < v.size() ? v[i] : fallback;
}

std::optional<PdfFunction> parse_function_at(const Document* document, const Object& object, int depth,
                                             ParseBudget& budget);

std::vector<double> numbers_of(const Document* document, const Dictionary& dict, std::string_view key) {
  return number_array(document, dict.get(key));
}

// The decoded data of a stream; its stored bytes when its filters fail.
Bytes function_stream_bytes(const Stream& stream) {
  const HeldBytes data = stream.data.read();
  auto decoded = decode_parsed_stream(stream.dict, data);
  if (decoded) return std::move(*decoded);
  return data.copy();
}

// Gives a grid size of at least 1, because parse_sampled and the evaluators compute size - 1 in
// unsigned arithmetic and a 0 would wrap around. The negated comparison also sends NaN to 1.
// Values from 2^64 up saturate, since casting them would be undefined.
std::uint64_t size_entry(const Document* document, const Object& entry) {
  const double v = resolve_object(document, entry).as_number().value_or(0.0);
  if (!(v >= 1.0)) return 1;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<PdfFunction> parse_sampled(const Document* document, const Object& object, const Dictionary& dict,
                                         std::vector<double> domain, std::vector<double> range) {
  const Stream* stream = object.as_stream();
  const Object* size_entry_object = dict.get("Size");
  const Array* size = size_entry_object ? resolve_object(document, *size_entry_object).as_array() : nullptr;
  // One Size entry stands for one input, so this also bounds the loop over inputs in
  // evaluate_sampled.
  if (size == nullptr || size->empty() || size->size() > kMaxSampledInputs) return std::nullopt;
  const Object* bps = dict.get("BitsPerSample");
  auto bits = bps ? resolve_object(document, *bps).as_integer() : std::nullopt;
  // Range is required here because it alone tells how many outputs a grid point has.
  if (!bits || range.size() < 2 || stream == nullptr) return std::nullopt;

  PdfFunction::Sampled f;
  for (const Object& entry : *size) f.size.push_back(size_entry(document, entry));
  f.bits_per_sample = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*bits) & 0xFFFFFFFFu);
  f.encode = numbers_of(document, dict, "Encode");
  // Encode needs a pair per input; a shorter array is dropped whole and rebuilt to cover the full
  // grid, so a Size of 4 gives the pair 0 3.
  if (f.encode.size() < 2 * f.size.size()) {
    f.encode.clear();
    for (std::uint64_t s : f.size) {
      f.encode.push_back(0.0);
      f.encode.push_back(static_cast<double>(s - 1));
    }
  }
  f.decode = numbers_of(document, dict, "Decode");
  // Without a full Decode, samples map directly onto Range. This copy and the output count below
  // must both be taken before range is moved into the record.
  if (f.decode.size() < range.size()) f.decode = range;
  f.samples = function_stream_bytes(*stream);
  f.output_count = range.size() / 2;
  f.domain = std::move(domain);
  f.range = std::move(range);
  return PdfFunction{std::move(f)};
}

// Cannot fail: with C0, C1 and N all missing the result is the identity on the clamped input,
// since the defaults are 0, 1 and exponent 1.
PdfFunction parse_exponential(const Document* document, const Dictionary& dict, std::vector<double> domain) {
  PdfFunction::Exponential f;
  f.domain = std::move(domain);
  f.c0 = numbers_of(document, dict, "C0");
  if (f.c0.empty()) f.c0 = {0.0};
  f.c1 = numbers_of(document, dict, "C1");
  if (f.c1.empty()) f.c1 = {1.0};
  const Object* n = dict.get("N");
  f.exponent = n ? resolve_object(document, *n).as_number().value_or(1.0) : 1.0;
  return PdfFunction{std::move(f)};
}

// One sub-function that fails to parse fails the whole function, because Bounds and Encode refer
// to sub-functions by position and a skipped one would shift the rest.
std::optional<PdfFunction> parse_stitching(const Document* document, const Dictionary& dict,
                                           std::vector<double> domain, int depth, ParseBudget& budget) {
  const Object* functions = dict.get("Functions");
  const Array* list = functions ? resolve_object(document, *functions).as_array() : nullptr;
  if (list == nullptr) return std::nullopt;
  PdfFunction::Stitching f;
  for (const Object& item : *list) {
    auto sub = parse_function_at(document, item, depth + 1, budget);
    if (!sub) return std::nullopt;
    f.functions.push_back(std::move(*sub));
  }
  f.domain = std::move(domain);
  f.bounds = numbers_of(document, dict, "Bounds");
  f.encode = numbers_of(document, dict, "Encode");
  return PdfFunction{std::move(f)};
}

std::optional<PdfFunction> parse_postscript(const Object& object, std::vector<double> domain,
                                            std::vector<double> range) {
  const Stream* stream = object.as_stream();
  if (stream == nullptr) return std::nullopt;
  const Bytes text = function_stream_bytes(*stream);
  auto program = parse_postscript_text(as_text(text));
  if (!program) return std::nullopt;
  PdfFunction::PostScript f;
  f.domain = std::move(domain);
  f.range = std::move(range);
  f.program = std::move(*program);
  return PdfFunction{std::move(f)};
}

// Parses one function and, through parse_stitching, those below it. The depth check also ends
// cycles: a stitching function that lists itself recurses until the cap, gets nothing there, and
// that failure travels back up, so the whole function is rejected. Sub-functions may be
// references, which are resolved here at each level.
std::optional<PdfFunction> parse_function_at(const Document* document, const Object& reference, int depth,
                                             ParseBudget& budget) {
  if (depth > kMaxFunctionDepth || ++budget.nodes > kMaxFunctionNodes) return std::nullopt;
  const Object& object = resolve_object(document, reference);
  const Dictionary* dict = object.dict_of();
  if (dict == nullptr) return std::nullopt;
  const Object* type_entry = dict->get("FunctionType");
  auto type = type_entry ? resolve_object(document, *type_entry).as_integer() : std::nullopt;
  if (!type) return std::nullopt;
  // Both arrays are read before the type is looked at, and a missing one is left empty; each
  // parser decides whether it can do without.
  std::vector<double> domain = numbers_of(document, *dict, "Domain");
  std::vector<double> range = numbers_of(document, *dict, "Range");
  switch (*type) {
    case 0: return parse_sampled(document, object, *dict, std::move(domain), std::move(range));
    case 2: return parse_exponential(document, *dict, std::move(domain));
    case 3: return parse_stitching(document, *dict, std::move(domain), depth, budget);
    case 4: return parse_postscript(object, std::move(domain), std::move(range));
    default: return std::nullopt;
  }
}

// ---- Evaluation ----

std::vector<double> evaluate_at(const PdfFunction& function, std::span<const double> inputs);

// Callers may pass fewer inputs than the function takes; the missing ones count as 0.
double input_at(std::span<const double> inputs, std::size_t i) { return i < inputs.size() ? inputs[i] : 0.0; }

// Sample number `index * count + k` without overflow; nothing past 2^64.
std::optional<std::uint64_t> sample_number(std::uint64_t index, std::size_t count, std::size_t k) {
  std::uint64_t p = 0;
  if (__builtin_mul_overflow(index, static_cast<std::uint64_t>(count), &p)) return std::nullopt;
  if (__builtin_add_overflow(p, static_cast<std::uint64_t>(k), &p)) return std::nullopt;
  return p;
}

double sample_or_zero(const PdfFunction::Sampled& f, std::optional<std::uint64_t> p) {
  return p ? read_sample(f.samples, *p, f.bits_per_sample) : 0.0;
}

// Where one input falls on its sample axis: the grid index at or below it, and how far it lies
// towards the next, from 0 up to but not including 1.
struct GridPoint {
  std::uint64_t index = 0;
  double fraction = 0;
};

// Clamps input j to its domain, maps it through Encode and splits the result. With 5 samples,
// domain 0 1 and the default encoding 0 4, an input of 0.3 becomes 1.2, which is index 1 and
// fraction 0.2. The subtraction in the first line relies on sizes being at least 1.
GridPoint grid_point(const PdfFunction::Sampled& f, std::size_t j, double xj) {
  const double last = static_cast<double>(f.size[j] - 1);
  double x = xj;
  double d0 = 0;
  double d1 = 1;
  if (f.domain.size() > 2 * j + 1) {
    d0 = f.domain[2 * j];
    d1 = f.domain[2 * j + 1];
    x = clamp_to_pair(x, d0, d1);
  } else if (f.domain.size() > 2 * j) {
    d0 = f.domain[2 * j];
  }
  const double e0 = at_or(f.encode, 2 * j, 0.0);
  const double e1 = at_or(f.encode, 2 * j + 1, last);
  // An empty domain would divide by zero, so it maps to the start of the encoding. NaN, from the
  // input or from infinite bounds, becomes 0 on the next line, before the cast to an integer.
  double e = std::fabs(d1 - d0) < kTinyWidth ? e0 : e0 + (e1 - e0) * (x - d0) / (d1 - d0);
  if (std::isnan(e)) e = 0;
  e = std::min(std::max(e, 0.0), last);
  const double whole = std::floor(e);
  GridPoint g;
  // A huge size rounds up when held as a double, so the value can reach 2^64 even after the clamp
  // to last; the callers limit the index again with integers.
  g.index = whole >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(whole);
  g.fraction = e - whole;
  return g;
}

// Maps a raw sample from 0..2^bits-1 onto the Decode pair of output k. With 8 bits and the pair -1
// 1, a sample of 51 gives -1 + 51 * 2 / 255 = -0.6. Zero bits make the maximum 0, and the low end
// is returned instead of dividing by it.
double decode_sample(const PdfFunction::Sampled& f, std::size_t k, double value) {
  // 2^bits exactly, without a pow call per sample and pixel.
  const double maxv = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(f.bits_per_sample, 32))) - 1.0;
  const double lo = at_or(f.decode, 2 * k, 0.0);
  if (std::fabs(maxv) < kTinyWidth) return lo;
  const double hi = at_or(f.decode, 2 * k + 1, 1.0);
  return lo + value * (hi - lo) / maxv;
}

// One input is interpolated linearly between two neighbouring grid points; several inputs take the
// nearest point without interpolation. A grid point holds n consecutive samples, one per output.
// Samples beyond the data read as 0 and are still decoded, so they give the low end of Decode.
std::vector<double> evaluate_sampled(const PdfFunction::Sampled& f, std::span<const double> inputs) {
  const std::size_t m = f.size.size();
  const std::size_t n = f.output_count;
  std::vector<double> out(n, 0.0);
  if (m == 1) {
    const GridPoint g = grid_point(f, 0, input_at(inputs, 0));
    const std::uint64_t last = f.size[0] - 1;
    const std::uint64_t i0 = std::min(g.index, last);
    // At the last grid point both indices are equal, so the interpolation returns that sample. The
    // comparison keeps the + 1 from wrapping to 0.
    const std::uint64_t i1 = std::min(g.index == std::numeric_limits<std::uint64_t>::max() ? g.index : g.index + 1, last);
    for (std::size_t k = 0; k < n; ++k) {
      const double s0 = sample_or_zero(f, sample_number(i0, n, k));
      const double s1 = sample_or_zero(f, sample_number(i1, n, k));
      out[k] = decode_sample(f, k, s0 + (s1 - s0) * g.fraction);
    }
    return out;
  }
  // Several inputs: the nearest grid point, the first input varying fastest.
  std::optional<std::uint64_t> position = 0;
  // The number of grid points one step along the current input skips. With sizes 3 and 4, indices
  // 2 and 1 give position 2 + 1 * 3 = 5, and with three outputs the samples 15 to 17.
  std::uint64_t stride = 1;
  bool stride_overflow = false;
  for (std::size_t j = 0; j < m && position; ++j) {
    const GridPoint g = grid_point(f, j, input_at(inputs, j));
    std::uint64_t i = g.index;
    // An input exactly halfway between two points keeps the lower one.
    if (g.fraction > 0.5 && i != std::numeric_limits<std::uint64_t>::max()) ++i;
    i = std::min(i, f.size[j] - 1);
    std::uint64_t term = 0;
    // An overflowing stride matters only if a later index is not 0, since a zero index adds
    // nothing. That is why the overflow is remembered in a flag and does not end the loop at once.
    if (i != 0 && (stride_overflow || __builtin_mul_overflow(i, stride, &term))) position.reset();
    if (position && __builtin_add_overflow(*position, term, &*position)) position.reset();
    if (__builtin_mul_overflow(stride, f.size[j], &stride)) stride_overflow = true;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto p = position ? sample_number(*position, n, k) : std::nullopt;
    out[k] = decode_sample(f, k, sample_or_zero(f, p));
  }
  return out;
}

bool is_integral(double v) { return std::isfinite(v) && std::trunc(v) == v; }

std::vector<double> evaluate_exponential(const PdfFunction::Exponential& f, std::span<const double> inputs) {
  double x = input_at(inputs, 0);
  if (f.domain.size() >= 2) x = clamp_to_pair(x, f.domain[0], f.domain[1]);
  if (f.exponent != 1.0) {
    // A negative input has a real power only for whole exponents; there the
    // sign must survive ((-2)^3 is -8), elsewhere the input counts as 0.
    if (x < 0 && !is_integral(f.exponent)) x = 0;
    x = std::pow(x, f.exponent);
  }
  const std::size_t count = std::max(f.c0.size(), f.c1.size());
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double c0 = at_or(f.c0, i, 0.0);
    out[i] = c0 + x * (at_or(f.c1, i, 0.0) - c0);
  }
  return out;
}

std::vector<double> evaluate_stitching(const PdfFunction::Stitching& f, std::span<const double> inputs) {
  const double d0 = at_or(f.domain, 0, 0.0);
  const double d1 = at_or(f.domain, 1, 1.0);
  const double x = clamp_to_pair(input_at(inputs, 0), d0, d1);
  std::size_t k = 0;
  while (k < f.bounds.size() && f.bounds[k] <= x) ++k;
  const double lower = k == 0 ? d0 : f.bounds[k - 1];
  const double upper = k == f.bounds.size() ? d1 : f.bounds[k];
  const double e0 = at_or(f.encode, 2 * k, 0.0);
  const double e1 = at_or(f.encode, 2 * k + 1, 1.0);
  const double t = std::fabs(upper - lower) < kTinyWidth ? e0 : e0 + (e1 - e0) * (x - lower) / (upper - lower);
  // Bounds may describe more intervals than there are sub-functions; the result is then empty, so
  // callers can't count on a fixed number of outputs.
  if (k >= f.functions.size()) return {};
  const double arg[1] = {t};
  return evaluate_at(f.functions[k], arg);
}

// The inputs become the initial stack, the last one on top, and the outputs are the top values
// left after the run, one per Range pair. Anything below them is scratch and is dropped.
std::vector<double> evaluate_postscript(const PdfFunction::PostScript& f, std::span<const double> inputs) {
  std::vector<double> stack(inputs.begin(), inputs.end());
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (f.domain.size() > 2 * i + 1) stack[i] = clamp_to_pair(stack[i], f.domain[2 * i], f.domain[2 * i + 1]);
  }
  run_postscript(f.program, stack, 0);
  const std::size_t m = f.range.size() / 2;
  // With no Range, or with fewer values left than it asks for, the stack is returned as it is,
  // without clamping.
  if (m == 0 || stack.size() < m) return stack;
  std::vector<double> out(stack.end() - static_cast<std::ptrdiff_t>(m), stack.end());
  for (std::size_t i = 0; i < m; ++i) out[i] = clamp_to_pair(out[i], f.range[2 * i], f.range[2 * i + 1]);
  return out;
}

std::vector<double> evaluate_at(const PdfFunction& function, std::span<const double> inputs) {
  return std::visit(
      [&](const auto& f) -> std::vector<double> {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, PdfFunction::Sampled>) return evaluate_sampled(f, inputs);
        else if constexpr (std::is_same_v<T, PdfFunction::Exponential>) return evaluate_exponential(f, inputs);
        else if constexpr (std::is_same_v<T, PdfFunction::Stitching>) return evaluate_stitching(f, inputs);
        else return evaluate_postscript(f, inputs);
      },
      function.kind);
}

// ---- The calculator ----

std::optional<double> parse_program_number(std::string_view token) {
  std::string_view body = token;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  // from_chars would also take "nan(...)"; the calculator does not.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflowing literals read as infinities, underflowing ones as zero.
    if (end != body.data() + body.size()) return std::nullopt;
    // from_chars leaves v untouched when out of range, so the result comes from the text: "-1e400"
    // gives minus infinity and "1e-400" gives zero.
    const bool negative = body.front() == '-';
    const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    return tiny ? (negative ? -0.0 : 0.0)
                : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return v;
}

// Truncates towards zero, so -2.7 becomes -2. Casting NaN or a value outside the 64-bit range is
// undefined, so those are handled first: NaN becomes 0 and the rest saturate.
std::int64_t to_integer(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

double to_truth(bool b) { return b ? 1.0 : 0.0; }

// An empty stack yields 0, so a program that takes too many values goes on running and operators
// need no underflow checks of their own.
double pop(std::vector<double>& stack) {
  if (stack.empty()) return 0.0;
  const double v = stack.back();
  stack.pop_back();
  return v;
}

std::int64_t integer_divide(std::int64_t a, std::int64_t b) {
  if (b == 0) return 0;
  // The one quotient that does not fit: saturate.
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return std::numeric_limits<std::int64_t>::max();
  return a / b;
}

std::int64_t integer_remainder(std::int64_t a, std::int64_t b) {
  // A divisor of -1 leaves no remainder, and answering directly avoids the smallest integer % -1,
  // which is undefined. Otherwise the sign follows the dividend: -5 and 3 give -2.
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// Positive b shifts left, negative b shifts right and keeps the sign: -8 shifted by -2 is -2.
// Counts are capped at 63 because a shift by the full width is undefined, and the smallest b is
// tested apart because it can't be negated.
std::int64_t bit_shift(std::int64_t a, std::int64_t b) {
  if (b >= 0) return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << std::min<std::int64_t>(b, 63));
  const std::int64_t right = b == std::numeric_limits<std::int64_t>::min() ? 63 : std::min<std::int64_t>(-b, 63);
  return a >> right;
}

void run_stack_operator(PostScriptOperator op, std::vector<double>& stack) {
  using O = PostScriptOperator;
  switch (op) {
    case O::Copy: {
      const std::int64_t n = std::max<std::int64_t>(to_integer(pop(stack)), 0);
      // The count has been popped already and stays popped when the copy is refused. The check
      // before each operation in run_postscript doesn't see inside this loop, so one copy can
      // nearly double a stack that is at its limit.
      if (static_cast<std::uint64_t>(n) > stack.size()) return;
      const std::size_t from = stack.size() - static_cast<std::size_t>(n);
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) stack.push_back(stack[from + i]);
      return;
    }
    case O::Dup: {
      const double x = pop(stack);
      stack.push_back(x);
      stack.push_back(x);
      return;
    }
    case O::Exch: {
      const double b = pop(stack);
      const double a = pop(stack);
      stack.push_back(b);
      stack.push_back(a);
      return;
    }
    case O::Index: {
      const std::int64_t n = std::max<std::int64_t>(to_integer(pop(stack)), 0);
      const auto depth = static_cast<std::uint64_t>(n);
      // Depth 0 is the top of the stack, counted after the index itself was popped. Reaching below
      // the bottom pushes 0, so the operator still leaves one value.
      stack.push_back(depth < stack.size() ? stack[stack.size() - 1 - depth] : 0.0);
      return;
    }
    case O::Pop:
      if (!stack.empty()) stack.pop_back();
      return;
    case O::Roll: {
      const std::int64_t j = to_integer(pop(stack));
      if (stack.empty()) return;
      const std::int64_t n = std::max<std::int64_t>(to_integer(pop(stack)), 0);
      if (n < 1 || static_cast<std::uint64_t>(n) > stack.size()) return;
      // Brings j into 0..n-1, negative values included: with n 3, a j of -1 becomes 2. n was
      // checked against the stack size, so the sum can't overflow.
      const std::int64_t shift = ((j % n) + n) % n;
      const auto first = stack.end() - n;
      // Moves the top shift values beneath the rest of the group: a b c with n 3 and j 1 becomes c
      // a b.
      std::rotate(first, stack.end() - shift, stack.end());
      return;
    }
    default:
      return;
  }
}

// Takes the operands off the stack and returns the result, which run_operator pushes. The first
// switch holds the operators with one operand and returns from inside; whatever falls through pops
// two. A new operator with one operand must go in the first switch, or it would consume a value
// too many.
double run_math_operator(PostScriptOperator op, std::vector<double>& stack) {
  using O = PostScriptOperator;
  constexpr double kDegree = 0.017453292519943295;
  switch (op) {
    case O::Abs: return std::fabs(pop(stack));
    case O::Neg: return -pop(stack);
    case O::Ceiling: return std::ceil(pop(stack));
    case O::Floor: return std::floor(pop(stack));
    case O::Truncate:
    case O::Cvi: return std::trunc(pop(stack));
    case O::Round: return std::round(pop(stack));
    case O::Sqrt: {
      const double x = pop(stack);
      return std::isnan(x) ? 0.0 : std::sqrt(std::max(x, 0.0));
    }
    case O::Ln: {
      const double x = pop(stack);
      return x > 0 ? std::log(x) : 0.0;
    }
    case O::Log: {
      const double x = pop(stack);
      return x > 0 ? std::log10(x) : 0.0;
    }
    case O::Sin: return std::sin(pop(stack) * kDegree);
    case O::Cos: return std::cos(pop(stack) * kDegree);
    case O::Not: {
      const double x = pop(stack);
      // Truth values are stored as 1 and 0, so those two are swapped; other numbers have their
      // bits inverted, as in 52 giving -53.
      if (x == 0) return 1;
      if (x == 1) return 0;
      return static_cast<double>(~to_integer(x));
    }
    default: break;
  }
  // The right-hand operand is on top, so "7 2 sub" gives a = 7, b = 2 and the result 5.
  const double b = pop(stack);
  const double a = pop(stack);
  switch (op) {
    case O::Add: return a + b;
    case O::Sub: return a - b;
    case O::Mul: return a * b;
    case O::Div: return b == 0 ? 0.0 : a / b;
    case O::Idiv: return static_cast<double>(integer_divide(to_integer(a), to_integer(b)));
    case O::Mod: return static_cast<double>(integer_remainder(to_integer(a), to_integer(b)));
    case O::Exp: return std::pow(a, b);
    case O::Atan: {
      // The result is in degrees, with negative angles moved up a full turn: operands -1 and 0
      // give 270.
      const double angle = std::atan2(a, b) * 57.29577951308232;
      return angle < 0 ? angle + 360.0 : angle;
    }
    case O::Eq: return to_truth(a == b);
    case O::Ne: return to_truth(!(a == b));
    case O::Gt: return to_truth(a > b);
    case O::Ge: return to_truth(a >= b);
    case O::Lt: return to_truth(a < b);
    case O::Le: return to_truth(a <= b);
    case O::And: return static_cast<double>(to_integer(a) & to_integer(b));
    case O::Or: return static_cast<double>(to_integer(a) | to_integer(b));
    case O::Xor: return static_cast<double>(to_integer(a) ^ to_integer(b));
    case O::Bitshift: return static_cast<double>(bit_shift(to_integer(a), to_integer(b)));
    default: return 0.0;
  }
}

void run_operator(PostScriptOperator op, std::vector<double>& stack) {
  using O = PostScriptOperator;
  switch (op) {
    // Values are doubles throughout, so converting to real changes nothing.
    case O::Cvr: return;
    case O::True: stack.push_back(1.0); return;
    case O::False: stack.push_back(0.0); return;
    case O::Copy:
    case O::Dup:
    case O::Exch:
    case O::Index:
    case O::Pop:
    case O::Roll: run_stack_operator(op, stack); return;
    default: stack.push_back(run_math_operator(op, stack)); return;
  }
}

}  // namespace

std::optional<PostScriptOperator> find_postscript_operator(std::string_view name) {
  for (std::size_t i = 0; i < kOperatorNames.size(); ++i) {
    if (kOperatorNames[i] == name) return static_cast<PostScriptOperator>(i);
  }
  return std::nullopt;
}

// Accepts the pair in either order. A NaN bound takes the value of the other one, which pins x to
// that value; with two NaN bounds x is left alone. A NaN x is returned as it is, because std::max
// would quietly turn it into the lower bound.
double clamp_to_pair(double x, double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return x;
  if (std::isnan(a)) a = b;
  if (std::isnan(b)) b = a;
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  if (std::isnan(x)) return x;
  return std::min(hi, std::max(lo, x));
}

std::optional<PdfFunction> parse_function(const Document* document, const Object& object) {
  ParseBudget budget;
  return parse_function_at(document, object, 0, budget);
}

namespace {

// Counts the operations of a program and of the blocks nested in them. The blocks are separate
// vectors, so sizeof on the outer operation doesn't include their contents.
std::size_t program_bytes(std::span<const PostScriptOp> program, int depth) {
  std::size_t bytes = program.size() * sizeof(PostScriptOp);
  if (depth > kMaxPostScriptParseDepth) return bytes;
  for (const PostScriptOp& op : program) {
    bytes += program_bytes(op.block, depth + 1) + program_bytes(op.else_block, depth + 1);
  }
  return bytes;
}

// Adds up the contents of the vectors by size, not capacity, so the figure is an estimate. A new
// vector in one of the PdfFunction kinds has to be added here by hand. The depth check skips
// nothing that parse_function produced, as parsing stops at the same cap.
std::size_t heap_bytes_at(const PdfFunction& function, int depth) {
  return std::visit(
      [&](const auto& f) -> std::size_t {
        using T = std::decay_t<decltype(f)>;
        std::size_t bytes = f.domain.size() * sizeof(double);
        if constexpr (std::is_same_v<T, PdfFunction::Sampled>) {
          bytes += f.samples.size() + (f.range.size() + f.encode.size() + f.decode.size()) * sizeof(double) +
                   f.size.size() * sizeof(std::uint64_t);
        } else if constexpr (std::is_same_v<T, PdfFunction::Exponential>) {
          bytes += (f.c0.size() + f.c1.size()) * sizeof(double);
        } else if constexpr (std::is_same_v<T, PdfFunction::Stitching>) {
          bytes += (f.bounds.size() + f.encode.size()) * sizeof(double) + f.functions.size() * sizeof(PdfFunction);
          if (depth <= kMaxFunctionDepth) {
            for (const PdfFunction& sub : f.functions) bytes += heap_bytes_at(sub, depth + 1);
          }
        } else {
          bytes += f.range.size() * sizeof(double) + program_bytes(f.program, 0);
        }
        return bytes;
      },
      function.kind);
}

}  // namespace

std::size_t function_heap_bytes(const PdfFunction& function) { return heap_bytes_at(function, 0); }

std::vector<double> evaluate_function(const PdfFunction& function, std::span<const double> inputs) {
  return evaluate_at(function, inputs);
}

// Reads operations up to the closing brace or the end of the tokens. The caller has already
// consumed the opening brace, and this call consumes the closing one; position is shared, so the
// caller resumes right after the block. One unknown token rejects the whole program.
std::optional<std::vector<PostScriptOp>> parse_postscript_program(std::span<const std::string_view> tokens,
                                                                  std::size_t& position, int depth) {
  if (depth > kMaxPostScriptParseDepth) return std::nullopt;
  std::vector<PostScriptOp> ops;
  // Blocks read but not yet claimed by "if" or "ifelse". In "{ A } { B } ifelse" the last one, B,
  // is the else branch and so is taken first. Blocks nobody claims are dropped on return.
  std::vector<std::vector<PostScriptOp>> pending;
  while (position < tokens.size()) {
    const std::string_view token = tokens[position++];
    if (token == "}") break;
    PostScriptOp op;
    if (token == "{") {
      auto block = parse_postscript_program(tokens, position, depth + 1);
      if (!block) return std::nullopt;
      pending.push_back(std::move(*block));
      continue;
    }
    if (token == "if") {
      if (pending.empty()) return std::nullopt;
      op.kind = PostScriptOp::Kind::If;
      op.block = std::move(pending.back());
      pending.pop_back();
    } else if (token == "ifelse") {
      if (pending.size() < 2) return std::nullopt;
      op.kind = PostScriptOp::Kind::IfElse;
      op.else_block = std::move(pending.back());
      pending.pop_back();
      op.block = std::move(pending.back());
      pending.pop_back();
    } else if (auto number = parse_program_number(token)) {
      op.kind = PostScriptOp::Kind::Number;
      op.number = *number;
    } else if (auto name = find_postscript_operator(token)) {
      op.kind = PostScriptOp::Kind::Operator;
      op.op = *name;
    } else {
      return std::nullopt;
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Braces are tokens of their own even without spaces, so "{2 mul}" splits into four. The tokens
// are views into text, which must outlive the parse; the operations returned keep no views.
std::optional<std::vector<PostScriptOp>> parse_postscript_text(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_ascii_space(c)) {
      ++i;
    } else if (c == '{' || c == '}') {
      tokens.push_back(text.substr(i, 1));
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !is_ascii_space(text[i]) && text[i] != '{' && text[i] != '}') ++i;
      tokens.push_back(text.substr(start, i - start));
    }
  }
  std::size_t position = 0;
  // Skips the brace around the whole program. Read as a block, it would end up pending with no
  // "if" to claim it, and the program would come out empty.
  if (!tokens.empty() && tokens.front() == "{") position = 1;
  return parse_postscript_program(tokens, position, 0);
}

// Runs on the caller's stack, which nested blocks share. Past the depth limit a block does
// nothing, while the blocks around it go on. Once the stack is over its limit, the enclosing
// levels stop too at their next operation.
void run_postscript(std::span<const PostScriptOp> program, std::vector<double>& stack, int depth) {
  if (depth > kMaxPostScriptRunDepth) return;
  for (const PostScriptOp& op : program) {
    if (stack.size() > kMaxPostScriptStack) return;
    switch (op.kind) {
      case PostScriptOp::Kind::Number: stack.push_back(op.number); break;
      case PostScriptOp::Kind::Operator: run_operator(op.op, stack); break;
      case PostScriptOp::Kind::If:
        if (pop(stack) != 0) run_postscript(op.block, stack, depth + 1);
        break;
      case PostScriptOp::Kind::IfElse:
        // The condition is popped before the chosen block runs, so the block doesn't see it.
        run_postscript(pop(stack) != 0 ? op.block : op.else_block, stack, depth + 1);
        break;
    }
  }
}

// Samples are packed without padding, most significant bit first, and sample number index starts
// at bit index * bits. An unsupported width gives 0, as does a position too large for 64 bits.
double read_sample(ByteSpan samples, std::uint64_t index, std::uint32_t bits) {
  const auto byte_at = [&](std::uint64_t i) -> std::uint64_t { return i < samples.size() ? samples[i] : 0; };
  std::uint64_t bit_offset = 0;
  if (__builtin_mul_overflow(index, static_cast<std::uint64_t>(bits), &bit_offset)) return 0.0;
  switch (bits) {
    case 1:
    case 2:
    case 4: {
      const std::uint64_t byte = bit_offset / 8;
      if (byte >= samples.size()) return 0.0;
      // Counts down from the high end of the byte: 4-bit sample 3 starts at bit 12, so it lies in
      // byte 1 with shift 8 - 4 - 4 = 0, the low half.
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit_offset % 8);
      return static_cast<double>((samples[byte] >> shift) & ((1u << bits) - 1));
    }
    case 8: return static_cast<double>(byte_at(index));
    case 16: {
      const std::uint64_t at = bit_offset / 8;
      // Comparing the bytes left avoids an addition that could wrap. A sample cut off by the end
      // of the data counts as 0 as a whole.
      if (at >= samples.size() || samples.size() - at < 2) return 0.0;
      return static_cast<double>((byte_at(at) << 8) | byte_at(at + 1));
    }
    case 32: {
      const std::uint64_t at = bit_offset / 8;
      if (at >= samples.size() || samples.size() - at < 4) return 0.0;
      return static_cast<double>((byte_at(at) << 24) | (byte_at(at + 1) << 16) | (byte_at(at + 2) << 8) |
                                 byte_at(at + 3));
    }
    case 12:
    case 24: {
      // Makes sure bit_offset + b can't wrap in the loop. Going bit by bit handles 12-bit samples
      // that begin mid-byte, as sample 1 does at bit 12. Bytes past the end supply zero bits here,
      // so a sample that is cut off keeps its leading bits.
      if (bit_offset > std::numeric_limits<std::uint64_t>::max() - bits) return 0.0;
      std::uint64_t v = 0;
      for (std::uint32_t b = 0; b < bits; ++b) {
        const std::uint64_t at = bit_offset + b;
        const std::uint64_t bit = (byte_at(at / 8) >> (7 - at % 8)) & 1u;
        v = (v << 1) | bit;
      }
      return static_cast<double>(v);
    }
    default: return 0.0;
  }
}

}  // namespace parvela::engine
