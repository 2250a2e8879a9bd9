#include "app/records/review_package.h"

#include <chrono>
#include <system_error>
#include <tuple>

#include "app/stores/audit.h"
#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "app/stores/settings.h"
#include "engine/syntax/file_io.h"

namespace parvela::app {

namespace {

// The package as the readers take it (see its codec).
struct ReviewPackageIn {
  ReviewPackage value;
};

}  // namespace

}  // namespace parvela::app

namespace parvela::app::json {

PV_RECORD(ReviewAnnotationDto, field("page_index", &ReviewAnnotationDto::page_index),
          field("annot_type", &ReviewAnnotationDto::annot_type), field("x", &ReviewAnnotationDto::x),
          field("y", &ReviewAnnotationDto::y), field("width", &ReviewAnnotationDto::width),
          field("height", &ReviewAnnotationDto::height), field("contents", &ReviewAnnotationDto::contents),
          field("author", &ReviewAnnotationDto::author), field("color", &ReviewAnnotationDto::color),
          field("opacity", &ReviewAnnotationDto::opacity), field("quad_points", &ReviewAnnotationDto::quad_points),
          field("line_endpoints", &ReviewAnnotationDto::line_endpoints));

// The fingerprint alone may be left off the end of the array form.
PV_RECORD(ReviewPackage, field("format", &ReviewPackage::format), field("exported_at", &ReviewPackage::exported_at),
          field("document_title", &ReviewPackage::document_title), field("page_count", &ReviewPackage::page_count),
          field("document_fingerprint", &ReviewPackage::document_fingerprint, Presence::kDefault),
          field("annotations", &ReviewPackage::annotations));

// A short array form names the position of the first value it lacks,
// counting the fingerprint that may be left off: a package cut after
// `page_count` is reported as lacking element 5.
template <>
struct Codec<ReviewPackageIn> {
  static Expected<ReviewPackageIn> read(Source& s) {
    auto v = Codec<ReviewPackage>::read(s);
    if (!v) return std::unexpected(std::move(v).error());
    return ReviewPackageIn{std::move(*v)};
  }
};

}  // namespace parvela::app::json

namespace parvela::app {

// The package is an argument of the command table.
PV_NAMED_RECORD(ReviewPackage);

json::Expected<std::string> ReviewPackage::serialize() const { return json::write(*this, json::Style::Compact); }

json::Expected<std::string> ReviewPackage::serialize_pretty() const {
  return json::write(*this, json::Style::Pretty);
}

json::Expected<ReviewPackage> ReviewPackage::decode_arg(std::string_view command, const json::Value& args) {
  auto in = json::decode_arg<ReviewPackageIn>(command, "package", args);
  if (!in) return std::unexpected(std::move(in).error());
  return std::move(in->value);
}

std::string review_export_time_now() {
  using namespace std::chrono;
  return format_audit_timestamp(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

json::Expected<ReviewPackage> parse_review_package(std::string_view text) {
  auto in = json::parse_text<ReviewPackageIn>(text);
  if (!in) return std::unexpected(std::move(in).error());
  return std::move(in->value);
}

std::expected<ReviewPackage, CommandError> load_review_package(const std::filesystem::path& path) {
  // Only a regular file, and at most the size cap of every other reader: a
  // FIFO or a device named as the package neither blocks nor runs on.
  auto bytes = engine::read_file(path);
  if (!bytes) {
    const engine::PdfError& e = bytes.error();
    if (e.os_error != 0) {
      // An errno value on every system.
      const std::error_code ec(e.os_error, std::generic_category());
      return std::unexpected(system_error(ec, os_error_text(ec)));
    }
    // Not a regular file, or over the size cap: a failure of the read.
    const ErrorCode code = e.kind == engine::PdfErrorKind::Io ? ErrorCode::kIo : ErrorCode::kError;
    return std::unexpected(CommandError(code, e.message));
  }
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (json::to_valid_utf8(text) != text) {
    return std::unexpected(CommandError(ErrorCode::kDamaged, "stream did not contain valid UTF-8"));
  }
  auto package = parse_review_package(text);
  if (!package) return std::unexpected(CommandError(ErrorCode::kDamaged, package.error().display()));
  return std::move(*package);
}

std::expected<std::uint64_t, CommandError> save_review_package(const std::filesystem::path& path,
                                                               const ReviewPackage& package) {
  namespace fs = std::filesystem;
  auto text = package.serialize_pretty();
  if (!text) return std::unexpected(text.error().display());
  constexpr auto kDocumentFile =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  auto written = engine::write_file_atomic(path, engine::ByteSpan(data, text->size()), kDocumentFile);
  if (!written) return std::unexpected(system_error(written.error(), os_error_text(written.error())));
  return static_cast<std::uint64_t>(package.annotations.size());
}

}  // namespace parvela::app
