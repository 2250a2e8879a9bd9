// ONNX Runtime, opened at run time from its shared library, so a machine
// without it still runs every other part of the program and only the
// engines that need it report that it is missing. One environment serves the
// whole process; sessions and their values are released with their owners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"

namespace parvela::engine::ocr::onnx {

// A float tensor as a model returned it: its shape and its values, row-major.
struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// Where the runtime library is looked for: the build's own copy first, then
// the system's library search.
std::vector<std::string> library_candidates();

// The runtime's version text, or the reason it could not be loaded.
Result<std::string> runtime_version();

class Session {
 public:
  // "ONNX session: ..." when the runtime or the session options cannot be
  // had; "ONNX model <path>: ..." when the model cannot be loaded.
  static Result<Session> open(const std::filesystem::path& model);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Runs the model with one float input named "x" and gives its first
  // output. Errors read "<stage> tensor: ...", "<stage> run: ..." or
  // "<stage> output: ..." after the step that failed.
  Result<FloatTensor> run(std::string_view stage, const std::vector<std::int64_t>& shape,
                          std::vector<float>& input) const;

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parvela::engine::ocr::onnx
