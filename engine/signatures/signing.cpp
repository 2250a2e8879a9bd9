/*
 * Turns an open document into a signed PDF in two stages joined by byte offsets. prepare_signature
 * edits the object graph, writes the file once with a fixed-width hole and a fixed-width
 * ByteRange, then patches the real offsets in. sign_prepared hashes what lies around the hole, has
 * the CMS built from that digest and fills the hole. After the write no step may change the
 * buffer's length, or the recorded offsets stop matching. The helpers change an object by editing
 * a copy and handing it to replace_object.
 */
#include "engine/signatures/signing.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "engine/document/content.h"
#include "engine/document/writer.h"
#include "engine/fonts/text_string.h"
#include "engine/signatures/appearance.h"
#include "engine/crypto/crypto.h"
#include "engine/signatures/cms.h"

namespace parvela::engine::signatures {

namespace {

// Pkcs7Detached leaves the switch to share the last return, which also serves a value outside the
// enumerators, so the name is never empty.
std::string_view sub_filter_name(SignatureSubFilter f) {
  switch (f) {
    case SignatureSubFilter::Pkcs7Sha1:
      return "adbe.pkcs7.sha1";
    case SignatureSubFilter::CadesDetached:
      return "ETSI.CAdES.detached";
    case SignatureSubFilter::Pkcs7Detached:
      break;
  }
  return "adbe.pkcs7.detached";
}

Object name_dict(std::string_view name) {
  Dictionary d;
  d.set("Name", Object::name(std::string(name)));
  return Object::dictionary(std::move(d));
}

// Takes the next free object number with generation 0 and advances the counter, so two stored
// objects never share an id. The caller gets the id to refer to the object from elsewhere.
ObjectId store(Document& doc, Object object) {
  ObjectId id{doc.next_object_number++, 0};
  doc.replace_object(id, std::move(object));
  return id;
}

Object signature_dictionary(const SignOptions& options) {
  Dictionary d;
  d.set("Type", Object::name("Sig"));
  d.set("Filter", Object::name("Adobe.PPKLite"));
  d.set("SubFilter", Object::name(std::string(sub_filter_name(options.sub_filter))));
  // Text strings, so that names outside ASCII read back the same in every
  // reader.
  const std::pair<const char*, const std::string*> texts[] = {{"Name", &options.name},
                                                               {"Reason", &options.reason},
                                                               {"Location", &options.location},
                                                               {"ContactInfo", &options.contact_info}};
  // An empty option leaves its key out of the dictionary instead of writing an empty string.
  for (const auto& [key, value] : texts) {
    if (!value->empty()) d.set(key, Object::string(encode_text_string(*value)));
  }
  if (options.signing_time) {
    d.set("M", Object::string(format_pdf_date(options.signing_time->utc, options.signing_time->utc_offset_minutes)));
  }
  Dictionary build;
  build.set("App", name_dict("Parvela"));
  build.set("Filter", name_dict("Adobe.PPKLite"));
  d.set("Prop_Build", Object::dictionary(std::move(build)));
  // The three ten-digit values reserve room for the real offsets. Written out, the array has to
  // match kByteRangePlaceholder character for character, because prepare_signature finds it by
  // that text.
  d.set("ByteRange", Object::array({Object::integer(0), Object::integer(kByteRangePlaceholderValue),
                                    Object::integer(kByteRangePlaceholderValue),
                                    Object::integer(kByteRangePlaceholderValue)}));
  // Each zero byte becomes two hex digits in the file, so 16384 bytes give the run of 32768 zeros
  // that prepare_signature searches for.
  d.set("Contents", Object::string(std::string(kReservedSignatureBytes, '\0')));
  return Object::dictionary(std::move(d));
}

// "Signature<n>" numbers already taken by top-level signature fields.
std::set<std::uint64_t> used_field_numbers(const Document& doc) {
  std::set<std::uint64_t> used;
  for (const auto& [id, object] : doc.objects) {
    // Looks only at an object's own FT, so a field that inherits its type from a parent is not
    // counted.
    if (object.dict_get_name("FT") != std::optional<std::string_view>("Sig")) continue;
    const Object* t = object.dict_get("T");
    const std::string* bytes = t ? t->as_string() : nullptr;
    if (!bytes) continue;
    const std::string text = utf8_lossy(*bytes);
    constexpr std::string_view kPrefix = "Signature";
    if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view rest = std::string_view(text).substr(kPrefix.size());
    // from_chars accepts no plus sign, so one is dropped first and "Signature+3" takes the number
    // 3.
    if (rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The whole remainder has to be a number that fits 64 bits. "Signature2a" is passed over,
    // while "Signature007" counts as 7.
    if (ec != std::errc() || end != rest.data() + rest.size()) continue;
    used.insert(n);
  }
  return used;
}

// Records the number it returns, so repeated calls give different names. With 1, 2 and 4 taken,
// the first call returns 3 and the next one 5.
std::uint64_t take_lowest_free(std::set<std::uint64_t>& used) {
  std::uint64_t n = 1;
  while (used.contains(n)) ++n;
  used.insert(n);
  return n;
}

// Appends the widget wherever the page keeps its annotation list. When Annots refers to an array
// object, that object is changed and the page stays as it is; a direct array is changed inside a
// copy of the page. A page id that leads to no dictionary is ignored.
void add_widget_to_page(Document& doc, ObjectId page, ObjectId widget) {
  const Object* page_object = doc.object_opt(page);
  if (!page_object || !page_object->dict_of()) return;
  Object updated = *page_object;
  Dictionary* dict = updated.dict_of_mut();
  const Object widget_ref = Object::reference(widget);
  if (const Object* annots = dict->get("Annots")) {
    if (auto target = annots->as_reference()) {
      const Object* referenced = doc.object_opt(*target);
      if (referenced && referenced->as_array()) {
        Object list = *referenced;
        list.as_array_mut()->push_back(widget_ref);
        doc.replace_object(*target, std::move(list));
        return;
      }
    } else if (annots->as_array()) {
      dict->get_mut("Annots")->as_array_mut()->push_back(widget_ref);
      doc.replace_object(page, std::move(updated));
      return;
    }
  }
  // Reached when Annots is missing or leads to no array; the entry then becomes a new list holding
  // just this widget.
  dict->set("Annots", Object::array({widget_ref}));
  doc.replace_object(page, std::move(updated));
}

// The form dictionary to change: the object AcroForm refers to, when it is
// a dictionary object; nothing means the catalog's own entry.
std::optional<ObjectId> referenced_form(const Document& doc, const Dictionary& catalog) {
  const Object* form = catalog.get("AcroForm");
  if (!form) return std::nullopt;
  auto id = form->as_reference();
  if (!id) return std::nullopt;
  const Object* target = doc.object_opt(*id);
  if (target && target->dict_of()) return id;
  return std::nullopt;
}

// Adds the new fields after those the form already has, so existing fields keep their place. The
// merged list is written as a direct array in the form, even if Fields was a reference before.
void register_fields(Document& doc, const std::vector<ObjectId>& fields) {
  const Object* catalog_object = doc.object_opt(doc.root);
  if (!catalog_object || !catalog_object->dict_of()) return;
  Array list;
  // Without an AcroForm the null object is resolved instead, and the list starts out empty.
  const Object& form = doc.resolve(catalog_object->dict_of()->get("AcroForm") ? *catalog_object->dict_get("AcroForm")
                                                                              : Object::null_ref());
  if (form.dict_of()) {
    if (const Object* existing = form.dict_get("Fields")) {
      if (const Array* items = doc.resolve(*existing).as_array()) list = *items;
    }
  }
  for (ObjectId id : fields) list.push_back(Object::reference(id));
  // A form that is its own object is updated there, so the catalog's reference to it remains valid
  // and the catalog is not rewritten.
  if (auto form_id = referenced_form(doc, *catalog_object->dict_of())) {
    Object updated = doc.object(*form_id);
    updated.dict_of_mut()->set("Fields", Object::array(std::move(list)));
    updated.dict_of_mut()->set("SigFlags", Object::integer(kSigFlags));
    doc.replace_object(*form_id, std::move(updated));
    return;
  }
  Object catalog = *catalog_object;
  Dictionary form_dict;
  // A direct form is copied to keep its other entries. If AcroForm is missing or leads to no
  // dictionary, a new form takes its place.
  if (const Object* own = catalog.dict_of()->get("AcroForm"); own && own->as_dictionary()) {
    form_dict = *own->as_dictionary();
  }
  form_dict.set("Fields", Object::array(std::move(list)));
  form_dict.set("SigFlags", Object::integer(kSigFlags));
  catalog.dict_of_mut()->set("AcroForm", Object::dictionary(std::move(form_dict)));
  doc.replace_object(doc.root, std::move(catalog));
}

// Puts `key` -> `value` into the dictionary under `entry` of `parent`,
// following a reference to a dictionary object and creating the dictionary
// when it is missing or of another kind.
void set_in_sub_dictionary(Document& doc, Dictionary& parent, std::string_view entry,
                           const std::function<void(Dictionary&)>& change) {
  if (const Object* value = parent.get(entry)) {
    if (auto id = value->as_reference()) {
      const Object* target = doc.object_opt(*id);
      if (target && target->as_dictionary()) {
        Object updated = *target;
        // The change may itself replace deeper objects, as when DR and Font are both references.
        // This copy is stored only after it has run.
        change(*updated.as_dictionary_mut());
        doc.replace_object(*id, std::move(updated));
        return;
      }
    } else if (value->as_dictionary()) {
      change(*parent.get_mut(entry)->as_dictionary_mut());
      return;
    }
  }
  Dictionary fresh;
  change(fresh);
  parent.set(std::string(entry), Object::dictionary(std::move(fresh)));
}

// Enters the font under AcroForm, DR, Font, which is where a field's DA string looks up its font
// name. Existing DR and Font entries are kept.
void set_acroform_font_resource(Document& doc, std::string_view resource, ObjectId font) {
  const Object* catalog_object = doc.object_opt(doc.root);
  if (!catalog_object || !catalog_object->dict_of()) return;
  const auto put = [&](Dictionary& form) {
    set_in_sub_dictionary(doc, form, "DR", [&](Dictionary& dr) {
      set_in_sub_dictionary(doc, dr, "Font",
                            [&](Dictionary& fonts) { fonts.set(std::string(resource), Object::reference(font)); });
    });
  };
  if (auto form_id = referenced_form(doc, *catalog_object->dict_of())) {
    Object updated = doc.object(*form_id);
    put(*updated.dict_of_mut());
    doc.replace_object(*form_id, std::move(updated));
    return;
  }
  Object catalog = *catalog_object;
  Object* form = catalog.dict_of_mut()->get_mut("AcroForm");
  // No form is created here, so register_fields has to run first; otherwise the font would not be
  // entered.
  if (!form || !form->as_dictionary()) return;
  put(*form->as_dictionary_mut());
  doc.replace_object(doc.root, std::move(catalog));
}

Object real_array(std::initializer_list<double> values) {
  Array items;
  for (double v : values) items.push_back(Object::real(v));
  return Object::array(std::move(items));
}

// The last match wins, so similar text earlier in the file is not taken for the placeholder. An
// empty needle is refused because rfind would report a match at the end.
std::optional<std::size_t> find_last(ByteSpan bytes, std::string_view needle) {
  if (needle.empty() || bytes.size() < needle.size()) return std::nullopt;
  std::string_view hay(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t pos = hay.rfind(needle);
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint8_t days_in_month(std::int32_t y, std::uint8_t m) {
  static constexpr std::uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range; a month outside 1 to 12 counts as 31 days.
  if (m < 1 || m > 12) return 31;
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Without a signing time there is nothing to carry the offset, and the copy equals the original.
// An offset of 900 becomes 840.
SignOptions SignOptions::with_utc_offset(std::int32_t minutes) const {
  SignOptions copy = *this;
  if (copy.signing_time) {
    copy.signing_time->utc_offset_minutes = std::clamp(minutes, -kMaxUtcOffsetMinutes, kMaxUtcOffsetMinutes);
  }
  return copy;
}

// Works in minutes since midnight, splits off whole days, then walks the calendar one day at a
// time. For 2024-03-01 00:30 and -60 minutes the total is -30, the day shift -1 and the rest 1410,
// which gives 2024-02-29 23:30. Seconds are left alone.
cms::CivilTime shift_date_time(const cms::CivilTime& utc, std::int32_t minutes) {
  cms::CivilTime t = utc;
  std::int64_t total = static_cast<std::int64_t>(t.hour) * 60 + t.minute + minutes;
  // Rounds down for negative totals. Plain division would turn -30 / 1440 into 0 and leave a
  // negative time of day.
  std::int64_t day_shift = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
  total -= day_shift * 1440;
  t.hour = static_cast<std::uint8_t>(total / 60);
  t.minute = static_cast<std::uint8_t>(total % 60);
  for (; day_shift > 0; --day_shift) {
    if (++t.day > days_in_month(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  for (; day_shift < 0; ++day_shift) {
    if (t.day <= 1) {
      if (t.month <= 1) {
        t.month = 12;
        --t.year;
      } else {
        --t.month;
      }
      // The month and year have already been moved back, so this picks the last day of the new
      // month, with February judged by the right year.
      t.day = days_in_month(t.year, t.month);
    } else {
      --t.day;
    }
  }
  return t;
}

// With no offset the time is written as UTC with a Z. Any offset, even 0, gives local time and a
// signed suffix: 2024-01-31 22:30:00 with 330 minutes becomes D:20240201040000+05'30'.
std::string format_pdf_date(const cms::CivilTime& utc, std::optional<std::int32_t> offset_minutes) {
  if (!offset_minutes) {
    return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", utc.year, utc.month, utc.day, utc.hour, utc.minute,
                       utc.second);
  }
  const cms::CivilTime local = shift_date_time(utc, *offset_minutes);
  // The sign is printed separately, so hours and minutes are split from the absolute value: -90
  // gives -01'30'.
  const std::int32_t off = std::abs(*offset_minutes);
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", local.year, local.month, local.day, local.hour,
                     local.minute, local.second, *offset_minutes >= 0 ? '+' : '-', off / 60, off % 60);
}

Result<PreparedSignature> prepare_signature(Document& doc, const SignOptions& options,
                                            const std::vector<SignaturePlacement>& placements) {
  const std::vector<ObjectId> pages = doc.page_ids();
  if (pages.empty()) return std::unexpected(PdfError::malformed("No pages in document"));
  // A placement on a page the document lacks is refused before anything is
  // added, rather than moved to another page.
  for (const auto& p : placements) {
    if (p.page_index >= pages.size()) return std::unexpected(PdfError::page_index(p.page_index, pages.size()));
  }

  // Every field created below points to this one dictionary through V, so a single CMS covers all
  // placements.
  const ObjectId signature_id = store(doc, signature_dictionary(options));
  std::set<std::uint64_t> used = used_field_numbers(doc);
  std::vector<ObjectId> fields;

  // Builds field and widget annotation as one dictionary. Each call uses up a field number, so it
  // is called once per field.
  const auto field_base = [&](ObjectId page) {
    Dictionary d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Widget"));
    d.set("FT", Object::name("Sig"));
    d.set("T", Object::string(fmt::format("Signature{}", take_lowest_free(used))));
    d.set("V", Object::reference(signature_id));
    d.set("F", Object::integer(kWidgetFlags));
    d.set("P", Object::reference(page));
    return d;
  };

  // An invisible signature still needs a field, so it gets an empty rectangle on the first page
  // and neither appearance nor font.
  if (placements.empty()) {
    Dictionary field = field_base(pages.front());
    field.set("Rect", Object::array({Object::integer(0), Object::integer(0), Object::integer(0), Object::integer(0)}));
    const ObjectId id = store(doc, Object::dictionary(std::move(field)));
    add_widget_to_page(doc, pages.front(), id);
    fields.push_back(id);
  } else {
    // One font object serves all the appearances and the form's default resources.
    const ObjectId font = store(doc, Object::dictionary(content::standard_font_dict(StandardFont::Helvetica)));
    for (const auto& p : placements) {
      const ObjectId page = pages[p.page_index];
      std::int64_t rotation = 0;
      if (auto geometry = doc.page_geometry(p.page_index)) rotation = geometry->rotation();
      const auto [x0, y0, x1, y1] = p.rect;
      // Corners may come in any order: {200, 100, 50, 160} gives a width of 150 and a height of
      // 60.
      const double w = std::max(x0, x1) - std::min(x0, x1);
      const double h = std::max(y0, y1) - std::min(y0, y1);

      Dictionary font_res;
      font_res.set("Helv", Object::reference(font));
      Dictionary resources;
      resources.set("Font", Object::dictionary(std::move(font_res)));
      resources.set("ProcSet", Object::array({Object::name("PDF"), Object::name("Text")}));
      Dictionary xobject;
      xobject.set("Type", Object::name("XObject"));
      xobject.set("Subtype", Object::name("Form"));
      xobject.set("FormType", Object::integer(1));
      // The appearance has its own coordinates starting at 0,0; the widget's Rect places it on the
      // page.
      xobject.set("BBox", real_array({0, 0, w, h}));
      xobject.set("Resources", Object::dictionary(std::move(resources)));
      const std::string content = build_signature_appearance(options, w, h, static_cast<std::int16_t>(rotation));
      const ObjectId appearance =
          store(doc, Object::stream(std::move(xobject), Bytes(content.begin(), content.end())));

      Dictionary field = field_base(page);
      field.set("Rect", real_array({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}));
      field.set("DA", Object::string(std::string(kDefaultAppearance)));
      // R defaults to 0, so MK is written only for a rotated page.
      if (rotation != 0) {
        Dictionary mk;
        mk.set("R", Object::integer(rotation));
        field.set("MK", Object::dictionary(std::move(mk)));
      }
      Dictionary ap;
      ap.set("N", Object::reference(appearance));
      field.set("AP", Object::dictionary(std::move(ap)));
      const ObjectId id = store(doc, Object::dictionary(std::move(field)));
      add_widget_to_page(doc, page, id);
      fields.push_back(id);
    }
    register_fields(doc, fields);
    // Has to follow register_fields, which makes sure there is a form to hold the resource.
    set_acroform_font_resource(doc, "Helv", font);
  }
  if (placements.empty()) register_fields(doc, fields);

  // Written under the protection the document was opened with, if any: the
  // signature's /Contents is never enciphered and the byte range is made of
  // integers, so both stay plain bytes.
  PV_TRY(bytes, write(doc, default_write_options(doc)));

  // The offsets are known only once the file is written, so the hole is searched for in the
  // output: 32768 zeros and two angle brackets, 32770 characters.
  const std::string hole = "<" + std::string(kHoleDigits, '0') + ">";
  auto start = find_last(bytes, hole);
  if (!start) return std::unexpected(PdfError::other("Could not find signature placeholder in PDF"));
  // The hole includes both brackets. In a file of 100000 bytes with the hole at 60000, end is
  // 92770 and rest 7230, giving [0 60000 92770 7230].
  const std::uint64_t end = *start + hole.size();
  const std::uint64_t rest = bytes.size() - end;
  auto placeholder = find_last(bytes, kByteRangePlaceholder);
  if (!placeholder) return std::unexpected(PdfError::other("Could not find ByteRange placeholder in PDF"));
  std::string text = fmt::format("[0 {} {} {}]", *start, end, rest);
  if (text.size() > kByteRangePlaceholder.size()) {
    return std::unexpected(PdfError::limit_exceeded("Document too large for signature ByteRange"));
  }
  // Pads after the closing bracket, where PDF ignores spaces. The example above has 20 characters
  // and gets 16 spaces to fill 36, so nothing behind it moves. This must happen before hashing,
  // because the array lies inside the signed bytes.
  text.resize(kByteRangePlaceholder.size(), ' ');
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(*placeholder));
  return PreparedSignature{std::move(bytes), {0, *start, end, rest}, signature_id};
}

Bytes byte_range_data(const PreparedSignature& prepared) {
  const auto& b = prepared.byte_range;
  const std::uint64_t size = prepared.bytes.size();
  Bytes out;
  for (int seg = 0; seg < 2; ++seg) {
    const std::uint64_t off = b[seg * 2], len = b[seg * 2 + 1];
    // Comparing len with the room left after off avoids adding the two, which could wrap around
    // for huge values.
    if (off > size || len > size - off) continue;
    out.insert(out.end(), prepared.bytes.begin() + static_cast<std::ptrdiff_t>(off),
               prepared.bytes.begin() + static_cast<std::ptrdiff_t>(off + len));
  }
  return out;
}

Bytes byte_range_digest(const PreparedSignature& prepared) {
  return crypto::sha256(byte_range_data(prepared)).value_or(Bytes{});
}

Result<void> check_byte_range(const PreparedSignature& prepared) {
  const auto& b = prepared.byte_range;
  const std::uint64_t size = prepared.bytes.size();
  // Tests off first so that the subtraction cannot wrap. The bracket checks below index the buffer
  // and rely on these tests and the hole length having passed before them.
  const auto inside = [&](std::uint64_t off, std::uint64_t len) { return off <= size && len <= size - off; };
  // Both segments inside the file, and between them exactly the hole with
  // its delimiters: anything else would sign a part of the file or write
  // the CMS over other bytes.
  const bool ok = inside(b[0], b[1]) && inside(b[2], b[3]) && b[1] <= UINT64_MAX - b[0] &&
                  b[0] + b[1] + kHoleDigits + 2 == b[2] && prepared.bytes[b[0] + b[1]] == '<' &&
                  prepared.bytes[b[2] - 1] == '>';
  if (!ok) return std::unexpected(PdfError::other("Signature placeholder not found"));
  return {};
}

// Writes the CMS as hex over the zeros and returns the finished file, which is as long as the
// prepared one. The size limit is tested before any byte is changed.
Result<Bytes> embed_signature_hex(PreparedSignature prepared, ByteSpan cms_bytes) {
  const std::string hex = hex_upper(cms_bytes);
  if (hex.size() > kHoleDigits) {
    return std::unexpected(
        PdfError::limit_exceeded(fmt::format("Signature too large: {} bytes, max {} bytes", cms_bytes.size(),
                                    kReservedSignatureBytes)));
  }
  // sign_prepared has already made this check, but a caller that brings its own CMS has not.
  PV_CHECK(check_byte_range(prepared));
  // h is the position of the opening bracket, so the digits start one byte later.
  const std::uint64_t h = prepared.byte_range[0] + prepared.byte_range[1];
  auto out = prepared.bytes.begin() + static_cast<std::ptrdiff_t>(h + 1);
  out = std::copy(hex.begin(), hex.end(), out);
  // The unused digits stay zero: a CMS of 5000 bytes takes 10000 digits and leaves 22768. A DER
  // structure states its own length, so a reader can tell where it ends.
  std::fill_n(out, kHoleDigits - hex.size(), '0');
  return std::move(prepared.bytes);
}

// The range is checked before hashing because byte_range_data skips a bad segment without an
// error. Filling the hole afterwards leaves the digest valid, as the hole is not part of it.
// signing_time goes only to the CMS builder; the dictionary's M entry was fixed by
// prepare_signature.
Result<Bytes> sign_prepared(PreparedSignature prepared, Signer& signer, std::optional<cms::CivilTime> signing_time) {
  PV_CHECK(check_byte_range(prepared));
  const Bytes digest = byte_range_digest(prepared);
  PV_TRY(cms_bytes, cms::build_signed_data(signer, digest, signing_time, nullptr));
  return embed_signature_hex(std::move(prepared), cms_bytes);
}

}  // namespace parvela::engine::signatures
