#include "app/records/signature_records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "app/records/record_salvage.h"
#include "app/stores/recent.h"
#include "app/stores/settings.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// What the reader fills: the certificate as read, its private-key flag kept
// apart because the script writes null when it could not ask.
struct CertificateForm {
  std::string subject;
  std::string issuer;
  std::string serial;
  std::string thumbprint;
  std::string not_before;
  std::string not_after;
  std::optional<bool> has_private_key;
  std::optional<std::string> store;
  bool on_token = false;
  std::string source;
  std::optional<std::string> key_algorithm;
  std::optional<std::string> module_path;
  std::optional<std::uint64_t> slot_id;
  std::optional<std::string> token_label;
  std::optional<std::string> key_id;
  bool login_required = false;
};

// A certificate inside a listing, read with the aliases.
struct CertificateIn {
  CertificateInfo value;
};

struct CertificateListIn {
  std::vector<CertificateIn> certificates;
  std::vector<std::string> readers;
  std::optional<std::string> warning;
};

}  // namespace

}  // namespace parvela::app

namespace parvela::app::json {

PV_RECORD(SignatureMeta, field("id", &SignatureMeta::id), field("name", &SignatureMeta::name),
          field("width", &SignatureMeta::width), field("height", &SignatureMeta::height),
          field("created_at", &SignatureMeta::created_at));

PV_RECORD(CertificateDetails, field("common_name", &CertificateDetails::common_name),
          field("organization", &CertificateDetails::organization),
          field("organizational_unit", &CertificateDetails::organizational_unit),
          field("country", &CertificateDetails::country), field("state", &CertificateDetails::state),
          field("locality", &CertificateDetails::locality), field("email", &CertificateDetails::email),
          field("serial_number", &CertificateDetails::serial_number),
          field("issuer_cn", &CertificateDetails::issuer_cn), field("issuer_org", &CertificateDetails::issuer_org));

PV_RECORD(SignatureInfo, field("name", &SignatureInfo::name), field("reason", &SignatureInfo::reason),
          field("location", &SignatureInfo::location), field("sub_filter", &SignatureInfo::sub_filter),
          field("has_contents", &SignatureInfo::has_contents), field("signing_time", &SignatureInfo::signing_time),
          field("contact_info", &SignatureInfo::contact_info), field("cert_info", &SignatureInfo::cert_info));

PV_RECORD(CertificateInfo, field("subject", &CertificateInfo::subject), field("issuer", &CertificateInfo::issuer),
          field("serial", &CertificateInfo::serial), field("thumbprint", &CertificateInfo::thumbprint),
          field("not_before", &CertificateInfo::not_before), field("not_after", &CertificateInfo::not_after),
          field("has_private_key", &CertificateInfo::has_private_key), field("store", &CertificateInfo::store),
          field("on_token", &CertificateInfo::on_token), field("source", &CertificateInfo::source),
          field("key_algorithm", &CertificateInfo::key_algorithm),
          field("module_path", &CertificateInfo::module_path), field("slot_id", &CertificateInfo::slot_id),
          field("token_label", &CertificateInfo::token_label), field("key_id", &CertificateInfo::key_id),
          field("login_required", &CertificateInfo::login_required));

PV_RECORD(CertificateListResult, field("certificates", &CertificateListResult::certificates),
          field("readers", &CertificateListResult::readers), field("warning", &CertificateListResult::warning));

PV_RECORD(Pkcs11ModuleCandidate, field("label", &Pkcs11ModuleCandidate::label),
          field("path", &Pkcs11ModuleCandidate::path));

// Only the six names and numbers are needed; in the array form the rest may
// be cut off and take their defaults.
template <>
struct Describe<CertificateForm> {
  static constexpr std::string_view kName = "CertificateInfo";
  static constexpr auto kFields = std::tuple{
      field("subject", &CertificateForm::subject),
      field("issuer", &CertificateForm::issuer),
      field("serial", &CertificateForm::serial),
      field("thumbprint", &CertificateForm::thumbprint),
      field("not_before", &CertificateForm::not_before),
      field("not_after", &CertificateForm::not_after),
      field("has_private_key", &CertificateForm::has_private_key, Presence::kDefault),
      field("store", &CertificateForm::store, Presence::kDefault),
      field("on_token", &CertificateForm::on_token, Presence::kDefault),
      field("source", &CertificateForm::source, Presence::kDefault),
      field("key_algorithm", &CertificateForm::key_algorithm, Presence::kDefault),
      field("module_path", &CertificateForm::module_path, Presence::kDefault),
      field("slot_id", &CertificateForm::slot_id, Presence::kDefault),
      field("token_label", &CertificateForm::token_label, Presence::kDefault),
      field("key_id", &CertificateForm::key_id, Presence::kDefault),
      field("login_required", &CertificateForm::login_required, Presence::kDefault)};
};

// The spellings the store-listing script uses, by field; empty where the
// script prints no such key.
constexpr std::array<std::string_view, 16> kCertificateAliases = {
    "Subject", "Issuer", "Serial", "Thumbprint", "NotBefore", "NotAfter", "HasPrivateKey", "Store", "OnToken",
    "",        "",       "",       "",           "",          "",         ""};

template <>
struct Codec<CertificateIn> {
  static Expected<CertificateIn> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    Expected<CertificateForm> form = std::unexpected(Error{});
    if (*t == Token::Object) {
      form = Codec<CertificateForm>::read_object(s, kCertificateAliases);
    } else if (*t == Token::Array) {
      form = Codec<CertificateForm>::read(s);
    } else {
      return std::unexpected(invalid_type(s, struct_expecting("CertificateInfo")));
    }
    if (!form) return std::unexpected(std::move(form).error());
    CertificateForm& f = *form;
    // A script that could not ask about the private key says so with null;
    // the certificate is then not offered as usable for signing.
    return CertificateIn{CertificateInfo{std::move(f.subject), std::move(f.issuer), std::move(f.serial),
                                         std::move(f.thumbprint), std::move(f.not_before), std::move(f.not_after),
                                         f.has_private_key.value_or(false), std::move(f.store), f.on_token,
                                         std::move(f.source), std::move(f.key_algorithm), std::move(f.module_path),
                                         f.slot_id, std::move(f.token_label), std::move(f.key_id),
                                         f.login_required}};
  }
  static Expected<void> write(Writer& w, const CertificateIn& v) { return Codec<CertificateInfo>::write(w, v.value); }

};

template <>
struct Describe<CertificateListIn> {
  static constexpr std::string_view kName = "CertificateListResult";
  static constexpr auto kFields =
      std::tuple{field("certificates", &CertificateListIn::certificates, Presence::kDefault),
                 field("readers", &CertificateListIn::readers, Presence::kDefault),
                 field("warning", &CertificateListIn::warning, Presence::kDefault)};
};

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

std::vector<CertificateInfo> unwrap(std::vector<CertificateIn> in) {
  std::vector<CertificateInfo> out;
  out.reserve(in.size());
  for (auto& c : in) out.push_back(std::move(c.value));
  return out;
}

bool looks_like_listing(std::string_view text) {
  if (!json::validate(text)) return false;
  const auto doc = json::Value::parse(text);
  if (!doc) return false;
  if (doc->is_array()) return true;
  return doc->is_object() && (doc->contains("certificates") || doc->contains("readers") || doc->contains("warning"));
}

// One candidate text as the listing object, a list of certificates or one
// certificate, in that order. Every key of the listing object may be
// missing, so an object counts as one only when it holds at least one of
// them: a lone or faulty certificate must not read as an empty listing.
std::optional<CertificateListResult> read_listing_text(std::string_view text) {
  if (looks_like_listing(text)) {
    if (auto listing = json::parse_text<CertificateListIn>(text)) {
      return CertificateListResult{unwrap(std::move(listing->certificates)), std::move(listing->readers),
                                   std::move(listing->warning)};
    }
  }
  if (auto many = json::parse_text<std::vector<CertificateIn>>(text)) {
    return CertificateListResult{unwrap(std::move(*many)), {}, {}};
  }
  if (auto one = json::parse_text<CertificateIn>(text)) return CertificateListResult{{std::move(one->value)}, {}, {}};
  return std::nullopt;
}

// The part of the output from `open` to the last `close`; nothing when
// there is no such pair.
std::optional<std::string_view> span_between(std::string_view text, char open, char close) {
  const auto first = text.find(open);
  const auto last = text.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return text.substr(first, last - first + 1);
}

}  // namespace

SignatureMeta new_signature_entry(const SignatureIndex& index, std::string_view name, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t created_at) {
  auto taken = [&](const std::string& id) {
    return std::any_of(index.begin(), index.end(), [&](const SignatureMeta& m) { return m.id == id; });
  };
  const std::string base = fmt::format("sig-{}", created_at);
  std::string id = base;
  // The index is finite, so a free counter is found within index.size() + 1
  // tries.
  for (std::uint64_t counter = 1; taken(id); ++counter) id = fmt::format("{}-{}", base, counter);
  std::string display = is_blank(name) ? fmt::format("Signature {}", index.size() + 1) : std::string(name);
  return SignatureMeta{std::move(id), std::move(display), width, height, created_at};
}

std::uint64_t signature_time_now() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

json::Expected<std::string> write_signature_index(const SignatureIndex& index) {
  return json::write(index, json::Style::Pretty);
}

json::Expected<SignatureIndex> parse_signature_index(std::string_view text) {
  return json::parse_text<SignatureIndex>(text);
}

namespace {

// The entries of a damaged index that still read, in file order: elements
// that are not entries are skipped, and a text cut short (or broken) keeps
// the entries before the fault.
SignatureIndex salvage_signature_index(std::string_view text) {
  SignatureIndex out;
  json::TextSource source(text);
  auto first = source.peek();
  if (!first || *first != json::Token::Array || !source.enter_array()) return out;
  while (true) {
    auto more = source.next_element();
    if (!more || !*more) break;
    auto entry = json::read_or_skip<SignatureMeta>(source);
    if (!entry) break;
    if (*entry) out.push_back(std::move(**entry));
  }
  return out;
}

bool stored_signature_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

// Width and height from a PNG's header chunk; nothing when the file does
// not start as a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const fs::path& file) {
  auto bytes = engine::read_file(file);
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!bytes || bytes->size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), bytes->begin())) {
    return std::nullopt;
  }
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*bytes)[at]} << 24) | (std::uint32_t{(*bytes)[at + 1]} << 16) |
           (std::uint32_t{(*bytes)[at + 2]} << 8) | std::uint32_t{(*bytes)[at + 3]};
  };
  return std::pair{be32(16), be32(20)};
}

// The time in a store-made id ("sig-<ms>" or "sig-<ms>-<n>"); 0 for others.
std::uint64_t id_time(std::string_view id) {
  if (!id.starts_with("sig-")) return 0;
  id.remove_prefix(4);
  std::uint64_t ms = 0;
  for (const char ch : id.substr(0, id.find('-'))) {
    if (ch < '0' || ch > '9' || ms > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return 0;
    ms = ms * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return ms;
}

// Adds an entry for every saved image of the folder that `index` does not
// list, so a damaged index loses no signature. The list stays newest first.
void add_unlisted_images(const fs::path& folder, SignatureIndex& index) {
  std::error_code ec;
  SignatureIndex found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".png") continue;
    const std::string id = platform::utf8_path(file.stem());
    if (!stored_signature_id(id)) continue;
    if (std::any_of(index.begin(), index.end(), [&](const SignatureMeta& m) { return m.id == id; })) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    // The store keeps what the front end sent without testing it, so an
    // image whose size cannot be read still comes back (as 0 x 0).
    const auto size = png_size(file).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    found.push_back(SignatureMeta{id, {}, size.first, size.second, id_time(id)});
  }
  // Directory order is arbitrary: newest first, then by id, like saves made.
  std::sort(found.begin(), found.end(), [](const SignatureMeta& a, const SignatureMeta& b) {
    return std::tie(b.created_at, b.id) < std::tie(a.created_at, a.id);
  });
  for (SignatureMeta& entry : found) {
    entry.name = fmt::format("Signature {}", index.size() + 1);
    const auto at = std::find_if(index.begin(), index.end(),
                                 [&](const SignatureMeta& m) { return m.created_at < entry.created_at; });
    index.insert(at, std::move(entry));
  }
}

}  // namespace

SignatureIndex load_signature_index(const fs::path& folder) {
  auto bytes = engine::read_file(folder / kSignatureIndexFile);
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto index = parse_signature_index(text);
  if (index) return std::move(*index);
  SignatureIndex kept = salvage_signature_index(text);
  add_unlisted_images(folder, kept);
  return kept;
}

std::expected<void, CommandError> store_signature_index(const fs::path& folder, const SignatureIndex& index) {
  auto text = write_signature_index(index);
  if (!text) return std::unexpected(text.error().display());
  platform::create_private_directories(folder);
  // An index that does not read was loaded as empty; writing over it would
  // drop every entry it still holds, so it is kept aside for the user.
  const fs::path file = folder / kSignatureIndexFile;
  if (auto old = engine::read_file(file)) {
    if (!parse_signature_index(std::string_view(reinterpret_cast<const char*>(old->data()), old->size()))) {
      std::error_code ec;
      fs::rename(file, fs::path(file).concat(".bak"), ec);
      if (ec) return std::unexpected(system_error(ec, os_error_text(ec)));
    }
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  auto written = engine::write_file_atomic(file, engine::ByteSpan(data, text->size()), kPrivateFile);
  if (!written) return std::unexpected(system_error(written.error(), os_error_text(written.error())));
  return {};
}

SignatureInfo SignatureInfo::placed_image(std::optional<std::string_view> signer,
                                          const std::vector<std::uint64_t>& pages,
                                          std::optional<std::int64_t> placed_at) {
  std::string page_list;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) page_list += ", ";
    page_list += std::to_string(pages[i]);
  }
  std::string time = "Unknown time";
  if (placed_at && *placed_at >= 0) {
    const std::int64_t of_day = *placed_at % 86400;
    time = fmt::format("Signed at {:02}:{:02} UTC", of_day / 3600, of_day / 60 % 60);
  }
  SignatureInfo info;
  info.name = fmt::format("Visual: {}", signer.value_or("Unknown"));
  info.reason = "Image signature on page(s) " + page_list;
  info.location = time;
  info.sub_filter = "Visual Stamp";
  info.has_contents = true;
  info.signing_time = time;
  return info;
}

json::Expected<CertificateInfo> parse_certificate_info(std::string_view text) {
  auto in = json::parse_text<CertificateIn>(text);
  if (!in) return std::unexpected(std::move(in).error());
  return std::move(in->value);
}

std::expected<CertificateListResult, std::string> read_certificate_listing(std::string_view output) {
  const std::string_view text = engine::trim_ascii_space(output);
  const auto object = span_between(text, '{', '}');
  const auto array = span_between(text, '[', ']');
  if (!object && !array) return std::unexpected(fmt::format("Certificate query returned no JSON. {}", text));
  // The whole output first: a bare list of several certificates cut from its
  // first "{" to its last "}" is no JSON value at all. Then the cuts, for
  // output with the script's chatter around the JSON; the array first when
  // it opens before any object.
  std::vector<std::string_view> candidates{text};
  if (array && (!object || array->data() < object->data())) candidates.push_back(*array);
  if (object) candidates.push_back(*object);
  if (array) candidates.push_back(*array);
  for (auto candidate : candidates) {
    if (auto listing = read_listing_text(candidate)) {
      for (auto& c : listing->certificates) c.source = "windows";
      return std::move(*listing);
    }
  }
  return std::unexpected(fmt::format("Failed to parse certificates: {}", object ? *object : *array));
}

json::Expected<std::string> to_json(const SignatureMeta& value, json::Style style) { return json::write(value, style); }
json::Expected<std::string> to_json(const SignatureIndex& value, json::Style style) { return json::write(value, style); }

// The saved pictures are answers of the command table.
PV_NAMED_RECORD(SignatureMeta);

json::Expected<std::string> to_json(const std::vector<SignatureInfo>& value, json::Style style) {
  return json::write(value, style);
}
json::Expected<std::string> to_json(const CertificateInfo& value, json::Style style) {
  return json::write(value, style);
}
json::Expected<std::string> to_json(const CertificateListResult& value, json::Style style) {
  return json::write(value, style);
}
json::Expected<std::string> to_json(const std::vector<Pkcs11ModuleCandidate>& value, json::Style style) {
  return json::write(value, style);
}

PV_NAMED_RECORD(SignatureInfo);
PV_NAMED_RECORD(CertificateListResult);
PV_NAMED_RECORD(Pkcs11ModuleCandidate);

}  // namespace parvela::app
