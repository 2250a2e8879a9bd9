// PDF function objects (sampled, exponential, stitching and PostScript
// calculator): parsed once, evaluated per colour or per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// Stitching functions may list themselves through references; parsing stops
// this deep and gives no function.
inline constexpr int kMaxFunctionDepth = 16;
// Inputs of a sampled function; evaluation walks every input per sample, and
// no colour space or shading needs more.
inline constexpr std::size_t kMaxSampledInputs = 32;
// Block nesting of calculator programs when parsing and when running, and
// the stack height above which a program stops running.
inline constexpr int kMaxPostScriptParseDepth = 32;
inline constexpr int kMaxPostScriptRunDepth = 64;
inline constexpr std::size_t kMaxPostScriptStack = 1000;

// The calculator's operators, in the order of its fixed name table.
enum class PostScriptOperator : std::uint8_t {
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub,
  Truncate, And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor, Copy, Dup, Exch, Index, Pop, Roll,
};

std::optional<PostScriptOperator> find_postscript_operator(std::string_view name);

struct PostScriptOp {
  enum class Kind : std::uint8_t { Number, Operator, If, IfElse };
  Kind kind = Kind::Number;
  double number = 0;
  PostScriptOperator op = PostScriptOperator::Add;
  // If: `block`. IfElse: `block` when true, `else_block` otherwise.
  std::vector<PostScriptOp> block;
  std::vector<PostScriptOp> else_block;
};

struct PdfFunction {
  struct Sampled {
    std::vector<double> domain;
    std::vector<double> range;
    std::vector<std::uint64_t> size;
    std::vector<double> encode;
    std::vector<double> decode;
    Bytes samples;
    std::size_t output_count = 0;
    std::uint32_t bits_per_sample = 0;
  };
  struct Exponential {
    std::vector<double> domain;
    std::vector<double> c0;
    std::vector<double> c1;
    double exponent = 1;
  };
  struct Stitching {
    std::vector<double> domain;
    std::vector<PdfFunction> functions;
    std::vector<double> bounds;
    std::vector<double> encode;
  };
  struct PostScript {
    std::vector<double> domain;
    std::vector<double> range;
    std::vector<PostScriptOp> program;
  };

  std::variant<Sampled, Exponential, Stitching, PostScript> kind;
};

// The function `object` (a reference is resolved) describes; nothing when it
// is not a valid function. `document` may be null.
std::optional<PdfFunction> parse_function(const Document* document, const Object& object);

// Roughly the heap bytes a parsed function holds (sample data, programs,
// sub-functions); for caches that bound their memory.
std::size_t function_heap_bytes(const PdfFunction& function);

// Never fails; the result may be shorter than a caller needs.
std::vector<double> evaluate_function(const PdfFunction& function, std::span<const double> inputs);

// x limited to the interval between a and b; a NaN bound gives way to the
// other one, and a NaN x stays NaN.
double clamp_to_pair(double x, double a, double b);

// Parses a calculator program from tokens, starting after the opening brace.
std::optional<std::vector<PostScriptOp>> parse_postscript_program(std::span<const std::string_view> tokens,
                                                                  std::size_t& position, int depth);
// Parses the whole program text, braces included.
std::optional<std::vector<PostScriptOp>> parse_postscript_text(std::string_view text);
void run_postscript(std::span<const PostScriptOp> program, std::vector<double>& stack, int depth);

// Sample number `index` of `bits` bits, packed most significant bit first.
double read_sample(ByteSpan samples, std::uint64_t index, std::uint32_t bits);

}  // namespace parvela::engine
