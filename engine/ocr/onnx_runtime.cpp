/*
 * Loads the ONNX Runtime shared library while the program runs and reaches it only through a
 * hand-declared table of C function pointers. The first call that needs the runtime loads it and
 * creates one environment; the outcome, good or bad, is kept and shared by later calls. Opening a
 * session reads a model file and remembers the name of its first output. Running it wraps the
 * caller's floats as a tensor, executes the model and copies the checked result into a tensor of
 * its own. Failures of the runtime come back as error results carrying its message, and the
 * handles a session or a run creates are released by owning wrappers on every path out.
 */
#include "engine/ocr/onnx_runtime.h"

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/system/files.h"
#include "platform/system/shared_library.h"

#ifndef PARVELA_ONNXRUNTIME_LIBRARY
#define PARVELA_ONNXRUNTIME_LIBRARY ""
#endif

namespace parvela::engine::ocr::onnx {

namespace {

// The runtime's C interface, declared here as far as this file uses it. The
// function table only ever grows at its end, so asking for an early version
// gives a table whose first entries keep the places declared below.
struct OrtStatus;
// Opaque handles: only pointers to them are passed around, so their layout never matters here.
// Those the code creates go back through the matching Release entry of the table.
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

using Status = OrtStatus*;
// These are passed to the runtime as plain ints, so each must equal the runtime's own enumerator.
// kElementFloat serves twice: it labels the input tensor and is what the output's type is checked
// against.
constexpr int kLoggingLevelError = 3;
constexpr int kElementFloat = 1;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
// Version 11 holds every entry used here; any later runtime serves it.
constexpr std::uint32_t kApiVersion = 11;

using Unused = void (*)();

// The position of each entry is the contract, since the runtime fills the table and calls go by
// offset. Inserting, removing or reordering a field would make later calls land in the wrong
// function with no compile error beyond what the assertions below catch. To use an Unused entry,
// give it its real signature in place.
struct OrtApi {
  Unused CreateStatus;                                                                  // 0
  Unused GetErrorCode;                                                                  // 1
  const char* (*GetErrorMessage)(const OrtStatus*);                                     // 2
  Status (*CreateEnv)(int level, const char* log_id, OrtEnv** out);                     // 3
  Unused CreateEnvWithCustomLogger;                                                     // 4
  Unused EnableTelemetryEvents;                                                         // 5
  Unused DisableTelemetryEvents;                                                        // 6
  // The model's path in the system's own characters, as paths are held:
  // UTF-8 bytes on Linux, UTF-16 on Windows.
  Status (*CreateSession)(const OrtEnv*, const std::filesystem::path::value_type* path, const OrtSessionOptions*,
                          OrtSession** out);  // 7
  Unused CreateSessionFromArray;                                                        // 8
  Status (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
                std::size_t input_count, const char* const* output_names, std::size_t output_count,
                OrtValue** outputs);                                                    // 9
  Status (*CreateSessionOptions)(OrtSessionOptions** out);                              // 10
  // Stands for a run of entries not called here; the length is last minus first plus one, so 11 to
  // 30 needs 30 - 11 + 1 = 20. Splitting a run to name one entry must keep the total the same.
  Unused slots_11_30[20];                                                               // 11..30
  Status (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);                 // 31
  Unused slots_32_36[5];                                                                // 32..36
  Status (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);  // 37
  Unused slots_38_48[11];                                                               // 38..48
  Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t data_bytes,
                                           const std::int64_t* shape, std::size_t rank, int element_type,
                                           OrtValue** out);                             // 49
  Unused IsTensor;                                                                      // 50
  Status (*GetTensorMutableData)(OrtValue*, void** out);                                // 51
  Unused slots_52_59[8];                                                                // 52..59
  Status (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);           // 60
  Status (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);     // 61
  Status (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t count);  // 62
  Unused GetSymbolicDimensions;                                                         // 63
  Status (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);  // 64
  Status (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);    // 65
  Unused slots_66_68[3];                                                                // 66..68
  Status (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);  // 69
  Unused slots_70_75[6];                                                                // 70..75
  Status (*AllocatorFree)(OrtAllocator*, void* p);                                      // 76
  Unused AllocatorGetInfo;                                                              // 77
  Status (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                         // 78
  Unused slots_79_91[13];                                                               // 79..91
  void (*ReleaseEnv)(OrtEnv*);                                                          // 92
  void (*ReleaseStatus)(OrtStatus*);                                                    // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                            // 94
  void (*ReleaseSession)(OrtSession*);                                                  // 95
  void (*ReleaseValue)(OrtValue*);                                                      // 96
  Unused ReleaseRunOptions;                                                             // 97
  Unused ReleaseTypeInfo;                                                               // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);                    // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                                    // 100
};
// Spot checks that the filler arrays add up: with 8-byte pointers this entry must start at byte 31
// * 8 = 248. A miscounted run before a checked entry stops the build instead of shifting the
// calls.
static_assert(offsetof(OrtApi, SessionGetOutputCount) == 31 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) == 65 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));

// What the library's one looked-up symbol returns; the versioned table is then obtained through
// GetApi, which gives null for a version the library does not support.
struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// The outcome of loading. Either api and env are both set, or api is null and failure says why, so
// callers test api alone before using the rest.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string version;
  std::string failure;
};

// Loaded once and kept for the life of the process: sessions of any engine
// share the environment, and unloading a runtime that started threads is
// not safe.
const Runtime& runtime() {
  static Runtime rt;
  static std::once_flag once;
  // Concurrent first callers wait here until one of them has finished loading. A failure that
  // returns normally also counts as done, so a missing library is not looked for again until the
  // process restarts. Afterwards nothing writes to rt, so the returned reference can be read
  // without a lock.
  std::call_once(once, [] {
    std::optional<platform::SharedLibrary> lib;
    std::string tried;
    for (const std::string& name : library_candidates()) {
      auto opened = platform::open_shared_library(name);
      if (opened) {
        lib = *opened;
        break;
      }
      if (!tried.empty()) tried += "; ";
      // Every candidate's error is kept, joined as "first; second", so the final message shows why
      // each one was turned down and not just the last.
      tried += opened.error();
    }
    if (!lib) {
      rt.failure = fmt::format("ONNX Runtime library not found ({})", tried);
      return;
    }
    using GetBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetBase>(lib->symbol("OrtGetApiBase"));
    // A missing symbol, a null base and an unsupported version all end as a null api, so the
    // single test below covers the three.
    const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
    const OrtApi* api = base != nullptr ? base->GetApi(kApiVersion) : nullptr;
    if (api == nullptr) {
      rt.failure = "the ONNX Runtime library does not offer the interface this program needs";
      return;
    }
    OrtEnv* env = nullptr;
    if (Status st = api->CreateEnv(kLoggingLevelError, "parvela", &env)) {
      // The message belongs to the status, so it is copied into the string before the status is
      // released.
      rt.failure = api->GetErrorMessage(st);
      api->ReleaseStatus(st);
      return;
    }
    // Set only once the environment exists, which is what lets a non-null api stand for a usable
    // runtime.
    rt.api = api;
    rt.env = env;
    rt.version = base->GetVersionString != nullptr ? base->GetVersionString() : "";
  });
  return rt;
}

// The status's message, the status released.
std::string take_message(const OrtApi* api, Status st) {
  std::string text = api->GetErrorMessage(st);
  api->ReleaseStatus(st);
  return text;
}

PdfError failure(std::string text) { return PdfError::other(std::move(text)); }

// Sole owner of one runtime handle. The release function is a template argument naming a table
// entry, so the wrapper stores just the table and the pointer. Declaring the moves removes the
// copies, so a handle cannot be released twice through two owners.
template <class T, void (*OrtApi::*Release)(T*)>
struct Owned {
  const OrtApi* api = nullptr;
  T* p = nullptr;
  Owned() = default;
  Owned(const OrtApi* a, T* v) : api(a), p(v) {}
  // The source is left with a null pointer, so its destructor releases nothing.
  Owned(Owned&& o) noexcept : api(o.api), p(std::exchange(o.p, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      api = o.api;
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    // The null test also covers a default-constructed wrapper, whose api is null and must not be
    // dereferenced.
    if (p != nullptr) (api->*Release)(p);
    p = nullptr;
  }
};

using OwnedSession = Owned<OrtSession, &OrtApi::ReleaseSession>;
using OwnedOptions = Owned<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>;
using OwnedValue = Owned<OrtValue, &OrtApi::ReleaseValue>;
using OwnedMemoryInfo = Owned<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>;
using OwnedShapeInfo = Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>;

}  // namespace

// Candidates in the order they are tried: a library set at build time comes before the platform's
// usual name, and an empty setting is left out rather than handed to the loader.
std::vector<std::string> library_candidates() {
  std::vector<std::string> out;
  const std::string built_in = PARVELA_ONNXRUNTIME_LIBRARY;
  if (!built_in.empty()) out.push_back(built_in);
  out.push_back(platform::onnx_runtime_library_name());
  return out;
}

// Loads the runtime if nothing has yet, so it also serves as a check that recognition can start.
// The text is empty when the library offers no version function.
Result<std::string> runtime_version() {
  const Runtime& rt = runtime();
  if (rt.api == nullptr) return std::unexpected(failure(rt.failure));
  return rt.version;
}

// What an open session keeps: the table, the handle it owns, and the output name that each run has
// to pass. The environment is not held here because it belongs to the process-wide runtime.
struct Session::Impl {
  const OrtApi* api = nullptr;
  OwnedSession session;
  std::string output_name;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because destroying the held Impl needs its full
// definition. A moved-from session holds no Impl, so it must not be run.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// Each step returns early with the runtime's message. Handles are wrapped as soon as they are
// made, so those returns release them.
Result<Session> Session::open(const std::filesystem::path& model) {
  const Runtime& rt = runtime();
  if (rt.api == nullptr) return std::unexpected(failure(fmt::format("ONNX session: {}", rt.failure)));
  const OrtApi* api = rt.api;
  OrtSessionOptions* raw_options = nullptr;
  if (Status st = api->CreateSessionOptions(&raw_options)) {
    return std::unexpected(failure(fmt::format("ONNX session: {}", take_message(api, st))));
  }
  OwnedOptions options(api, raw_options);
  const auto model_error = [&](const std::string& why) {
    return std::unexpected(failure(fmt::format("ONNX model {}: {}", platform::utf8_path(model), why)));
  };
  std::error_code ec;
  // The error_code form does not throw; if the check itself fails it gives false, and the model is
  // reported as not existing.
  if (!std::filesystem::exists(model, ec)) {
    return model_error(fmt::format("File at `{}` does not exist", platform::utf8_path(model)));
  }
  OrtSession* raw_session = nullptr;
  if (Status st = api->CreateSession(rt.env, model.c_str(), options.p, &raw_session)) {
    return model_error(take_message(api, st));
  }
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  // Ownership moves to the Impl before the next fallible call. raw_session stays usable below as a
  // plain, non-owning pointer.
  impl->session = OwnedSession(api, raw_session);
  std::size_t outputs = 0;
  if (Status st = api->SessionGetOutputCount(raw_session, &outputs)) return model_error(take_message(api, st));
  if (outputs == 0) return model_error("the model has no output");
  // The default allocator belongs to the runtime and is not released here; it is needed only to
  // allocate and free the output's name.
  OrtAllocator* allocator = nullptr;
  if (Status st = api->GetAllocatorWithDefaultOptions(&allocator)) return model_error(take_message(api, st));
  char* name = nullptr;
  if (Status st = api->SessionGetOutputName(raw_session, 0, allocator, &name)) {
    return model_error(take_message(api, st));
  }
  // Copied because the runtime's buffer is freed on the next line. A failure to free is dropped,
  // as the name is already held, but its status must still be released.
  impl->output_name = name;
  if (Status st = api->AllocatorFree(allocator, name)) api->ReleaseStatus(st);
  return Session(std::move(impl));
}

// Runs the model on one input tensor and returns its first output. The stage is only used to start
// error messages: a stage "rec" with a zero dimension gives "rec tensor: a dimension is not
// positive".
Result<FloatTensor> Session::run(std::string_view stage, const std::vector<std::int64_t>& shape,
                                 std::vector<float>& input) const {
  const OrtApi* api = impl_->api;
  const auto fail = [&](std::string_view step, const std::string& why) {
    return std::unexpected(failure(fmt::format("{} {}: {}", stage, step, why)));
  };
  std::size_t expected = 1;
  for (std::int64_t d : shape) {
    if (d <= 0) return fail("tensor", "a dimension is not positive");
    expected *= static_cast<std::size_t>(d);
  }
  // The runtime is told the shape and the byte count separately, so they must describe the same
  // data: shape 1, 3, 32, 100 needs exactly 9600 floats. An empty shape asks for one float.
  if (expected != input.size()) return fail("tensor", "the data does not match the shape");

  OrtMemoryInfo* raw_info = nullptr;
  if (Status st = api->CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &raw_info)) {
    return fail("tensor", take_message(api, st));
  }
  OwnedMemoryInfo info(api, raw_info);
  OrtValue* raw_input = nullptr;
  // The tensor uses the caller's buffer without copying it, which is why the input is taken as a
  // non-const reference. The vector must not be resized or destroyed while this tensor exists. The
  // size is given in bytes, so 9600 floats are passed as 38400.
  if (Status st = api->CreateTensorWithDataAsOrtValue(info.p, input.data(), input.size() * sizeof(float),
                                                      shape.data(), shape.size(), kElementFloat, &raw_input)) {
    return fail("tensor", take_message(api, st));
  }
  OwnedValue in(api, raw_input);

  // The input name is fixed, so a model whose input is called anything else fails in Run. The
  // output name, in contrast, was read from the model when it was opened.
  const char* input_names[] = {"x"};
  const char* output_names[] = {impl_->output_name.c_str()};
  const OrtValue* inputs[] = {in.p};
  // Left null so that the runtime allocates the output itself, at whatever size the model
  // produces; the wrapper below then owns it.
  OrtValue* raw_output = nullptr;
  if (Status st = api->Run(impl_->session.p, nullptr, input_names, inputs, 1, output_names, 1, &raw_output)) {
    return fail("run", take_message(api, st));
  }
  OwnedValue out(api, raw_output);

  OrtTensorTypeAndShapeInfo* raw_shape = nullptr;
  if (Status st = api->GetTensorTypeAndShape(out.p, &raw_shape)) return fail("output", take_message(api, st));
  OwnedShapeInfo shape_info(api, raw_shape);
  int type = 0;
  if (Status st = api->GetTensorElementType(shape_info.p, &type)) return fail("output", take_message(api, st));
  // The values are read as floats further down, so any other element type has to stop here.
  if (type != kElementFloat) return fail("output", "the output is not a float tensor");
  std::size_t rank = 0;
  if (Status st = api->GetDimensionsCount(shape_info.p, &rank)) return fail("output", take_message(api, st));
  FloatTensor result;
  result.shape.resize(rank);
  if (Status st = api->GetDimensions(shape_info.p, result.shape.data(), rank)) {
    return fail("output", take_message(api, st));
  }
  std::size_t count = 0;
  if (Status st = api->GetTensorShapeElementCount(shape_info.p, &count)) return fail("output", take_message(api, st));
  // The shape and the element count must agree before any value is read.
  std::size_t from_shape = 1;
  for (std::int64_t d : result.shape) {
    if (d < 0) return fail("output", "the output has a negative dimension");
    // Divides instead of multiplying so that the check itself cannot overflow. A zero dimension
    // skips the division and makes the product 0, where it stays: 1, 0, 5 gives 0 elements and
    // passes as an empty output.
    if (d != 0 && from_shape > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(d)) {
      return fail("output", "the output is too large");
    }
    from_shape *= static_cast<std::size_t>(d);
  }
  if (from_shape != count) return fail("output", "the output's size does not match its shape");
  void* data = nullptr;
  if (Status st = api->GetTensorMutableData(out.p, &data)) return fail("output", take_message(api, st));
  // A null pointer is accepted only for an empty output, where the copy below covers no elements.
  if (data == nullptr && count != 0) return fail("output", "the output holds no data");
  const float* values = static_cast<const float*>(data);
  // The data belongs to the output value, which is released when this function returns, so the
  // result needs its own copy.
  result.values.assign(values, values + count);
  return result;
}

}  // namespace parvela::engine::ocr::onnx
