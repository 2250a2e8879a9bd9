/*
 * Collects the signature dictionaries of a document and summarises the signer's certificate in
 * each. The Contents string is cut to its outer DER element and then taken apart level by level:
 * ContentInfo, SignedData, the certificate set and the last SET, which holds the signer infos. A
 * missing or oddly typed entry leaves its field empty and does not drop the signature from the
 * list.
 */
#include "engine/signatures/listing.h"

#include "engine/document/writer.h"
#include "engine/fonts/text_string.h"
#include "engine/signatures/cms_der.h"

namespace parvela::engine::signatures {

namespace {

using cms::DerElement;

std::optional<DerElement> first_element(ByteSpan bytes) { return cms::read_tlv(bytes, 0); }

std::string lossy(ByteSpan bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct NameFields {
  std::string cn, o, ou, c, st, l, email;
};

// A name is a sequence of SETs (0x31) that hold type-and-value SEQUENCEs (0x30); elements of
// another shape are skipped. When a type occurs twice, the later value replaces the earlier one.
// The string tag of the value is not looked at.
NameFields read_x509_name(ByteSpan name_contents) {
  static constexpr std::uint8_t kCn[] = {0x55, 0x04, 0x03}, kO[] = {0x55, 0x04, 0x0A}, kOu[] = {0x55, 0x04, 0x0B},
                                kC[] = {0x55, 0x04, 0x06}, kSt[] = {0x55, 0x04, 0x08}, kL[] = {0x55, 0x04, 0x07};
  NameFields out;
  for (const auto& rdn : cms::read_elements(name_contents)) {
    if (rdn.tag != 0x31) continue;
    for (const auto& attribute : cms::read_elements(rdn.contents)) {
      if (attribute.tag != 0x30) continue;
      auto parts = cms::read_elements(attribute.contents);
      if (parts.size() < 2 || parts[0].tag != 0x06) continue;
      const ByteSpan oid = parts[0].contents;
      std::string value = lossy(parts[1].contents);
      if (cms::same_bytes(oid, kCn)) out.cn = std::move(value);
      else if (cms::same_bytes(oid, kO)) out.o = std::move(value);
      else if (cms::same_bytes(oid, kOu)) out.ou = std::move(value);
      else if (cms::same_bytes(oid, kC)) out.c = std::move(value);
      else if (cms::same_bytes(oid, kSt)) out.st = std::move(value);
      else if (cms::same_bytes(oid, kL)) out.l = std::move(value);
      else if (cms::same_bytes(oid, cms::oid::kEmail)) out.email = std::move(value);
    }
  }
  return out;
}

// The TBSCertificate's fields, when serial, issuer and subject are there.
std::optional<std::vector<DerElement>> read_tbs_fields(ByteSpan certificate_contents) {
  auto tbs = first_element(certificate_contents);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  auto fields = cms::read_elements(tbs->contents);
  // An explicit version, tagged 0xA0, shifts the later fields by one. From v on come the serial,
  // signature algorithm, issuer, validity and subject, so v + 4 must exist: six elements with a
  // version, five without.
  const std::size_t v = !fields.empty() && fields[0].tag == 0xA0 ? 1 : 0;
  if (fields.size() <= v + 4) return std::nullopt;
  return fields;
}

// The index of the serial number. Reading fields[0] relies on read_tbs_fields, which returns no
// list shorter than five elements.
std::size_t version_shift(const std::vector<DerElement>& fields) { return fields[0].tag == 0xA0 ? 1 : 0; }

}  // namespace

std::optional<CertificateDetails> certificate_details_from_cms(ByteSpan cms_bytes) {
  auto content_info = first_element(cms_bytes);
  if (!content_info || content_info->tag != 0x30) return std::nullopt;
  auto outer = cms::read_elements(content_info->contents);
  // The second element is the explicit [0] wrapper around the content. The content type before it
  // is not compared.
  if (outer.size() < 2 || outer[1].tag != 0xA0) return std::nullopt;
  auto signed_data = first_element(outer[1].contents);
  if (!signed_data || signed_data->tag != 0x30) return std::nullopt;
  auto parts = cms::read_elements(signed_data->contents);

  std::vector<DerElement> certificates;
  bool have_set = false;
  for (const auto& part : parts) {
    // Within SignedData the tag 0xA0 marks the certificate set. Elements in it that are not plain
    // SEQUENCEs are other certificate forms and are passed over.
    if (part.tag != 0xA0) continue;
    have_set = true;
    for (const auto& cert : cms::read_elements(part.contents)) {
      if (cert.tag == 0x30) certificates.push_back(cert);
    }
    break;
  }
  if (!have_set || certificates.empty()) return std::nullopt;

  // The signer's issuer and serial, when the first SignerInfo names them.
  std::optional<std::pair<ByteSpan, ByteSpan>> identifier;
  // Searched from the end because the digest algorithms near the start of SignedData are a SET
  // (0x31) too; the signer infos come last.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->tag != 0x31) continue;
    if (auto signer_info = first_element(it->contents)) {
      auto fields = cms::read_elements(signer_info->contents);
      // A signer named by its subject key identifier has another tag here. The identifier then
      // stays empty and the first certificate is used.
      if (fields.size() >= 2 && fields[1].tag == 0x30) {
        auto ias = cms::read_elements(fields[1].contents);
        // The issuer is kept with its header and the serial without, the same forms the comparison
        // below takes from each certificate.
        if (ias.size() >= 2) identifier = std::make_pair(ias[0].whole, ias[1].contents);
      }
    }
    break;
  }

  const DerElement* chosen = &certificates.front();
  if (identifier) {
    for (const auto& cert : certificates) {
      auto fields = read_tbs_fields(cert.contents);
      if (!fields) continue;
      const std::size_t v = version_shift(*fields);
      // Compared octet for octet, so an issuer that is encoded differently does not match even if
      // it reads the same.
      if (cms::same_bytes((*fields)[v].contents, identifier->second) &&
          cms::same_bytes((*fields)[v + 2].whole, identifier->first)) {
        chosen = &cert;
        break;
      }
    }
  }
  // Read again because the loop's fields are gone by now. This also covers the fallback
  // certificate, which has not been parsed yet.
  auto fields = read_tbs_fields(chosen->contents);
  if (!fields) return std::nullopt;
  const std::size_t v = version_shift(*fields);
  NameFields subject = read_x509_name((*fields)[v + 4].contents);
  NameFields issuer = read_x509_name((*fields)[v + 2].contents);
  CertificateDetails d;
  d.common_name = std::move(subject.cn);
  d.organization = std::move(subject.o);
  d.organizational_unit = std::move(subject.ou);
  d.country = std::move(subject.c);
  d.state = std::move(subject.st);
  d.locality = std::move(subject.l);
  d.email = std::move(subject.email);
  // The serial's octets are used as stored, including a leading zero octet that DER adds to keep a
  // number positive.
  d.serial_number = hex_upper((*fields)[v].contents);
  d.issuer_cn = std::move(issuer.cn);
  d.issuer_org = std::move(issuer.o);
  return d;
}

std::vector<SignatureRecord> list_signatures(const Document& doc) {
  std::vector<SignatureRecord> out;
  for (const auto& [id, object] : doc.objects) {
    // Objects are chosen by their Type entry alone, so a signature dictionary without it is not
    // listed.
    if (object.dict_get_name("Type") != std::optional<std::string_view>("Sig")) continue;
    SignatureRecord r;
    r.signature_id = id;
    // Text strings are decoded as such: UTF-16 with its mark (what this
    // program and most tools write outside ASCII), PDFDocEncoding, UTF-8.
    const auto text = [&](std::string_view key, bool text_string) {
      const Object* v = object.dict_get(key);
      const std::string* s = v ? v->as_string() : nullptr;
      if (!s) return std::string();
      return text_string ? decode_text_string(*s) : utf8_lossy(*s);
    };
    r.name = text("Name", true);
    r.reason = text("Reason", true);
    r.location = text("Location", true);
    r.contact_info = text("ContactInfo", true);
    r.signing_time = text("M", false);
    if (auto sf = object.dict_get_name("SubFilter")) r.sub_filter = std::string(*sf);
    if (const Object* range = object.dict_get("ByteRange")) {
      if (const Array* items = range->as_array(); items && items->size() == 4) {
        std::array<std::int64_t, 4> values{};
        bool ok = true;
        for (std::size_t i = 0; i < 4; ++i) {
          // The kind is tested first, so an entry that is not stored as an integer spoils the
          // range. Only four good values set byte_range; otherwise it stays empty.
          auto n = (*items)[i].kind() == ObjectKind::Integer ? (*items)[i].as_integer() : std::nullopt;
          if (!n) ok = false;
          else values[i] = *n;
        }
        if (ok) r.byte_range = values;
      }
    }
    if (const Object* contents = object.dict_get("Contents")) {
      if (const std::string* s = contents->as_string()) {
        r.contents.assign(s->begin(), s->end());
        // With 8192 octets reserved and an outer element of 3000, the last 5192 are dropped. When
        // no element can be read, the string is kept at full length.
        if (auto element = first_element(r.contents); element && element->size() < r.contents.size()) {
          r.contents.resize(element->size());
        }
      }
    }
    // A certificate that cannot be read only leaves cert_info empty; the record is still added.
    if (!r.contents.empty()) r.cert_info = certificate_details_from_cms(r.contents);
    out.push_back(std::move(r));
  }
  return out;
}

// Builds the whole list, certificate summaries included, so it costs as much as list_signatures.
bool has_signatures(const Document& doc) { return !list_signatures(doc).empty(); }

}  // namespace parvela::engine::signatures
