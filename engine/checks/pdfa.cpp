/*
 * Tests a document against a few PDF/A rules and returns the breaches as a list. validate_pdfa
 * looks at encryption and the catalog itself, then calls the helpers for transparency, fonts and
 * file references, which add to the same report. Every check runs even after an earlier one has
 * failed, except that the catalog's keys need a catalog. Conformance is settled last from the
 * severities in the list, so a new check has to come before that loop.
 */
#include "engine/checks/pdfa.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace parvela::engine {

namespace {

// Read in both directions, by parse_pdfa_level and pdfa_level_name, so a level added here is known
// to both. is_part1 and is_level_a list their levels by hand and have to be kept in step.
constexpr std::array<std::pair<std::string_view, PdfaLevel>, 5> kLevels = {{
    {"A1b", PdfaLevel::A1b},
    {"A1a", PdfaLevel::A1a},
    {"A2b", PdfaLevel::A2b},
    {"A2a", PdfaLevel::A2a},
    {"A3b", PdfaLevel::A3b},
}};

bool is_part1(PdfaLevel level) { return level == PdfaLevel::A1b || level == PdfaLevel::A1a; }
bool is_level_a(PdfaLevel level) { return level == PdfaLevel::A1a || level == PdfaLevel::A2a; }

// Accepts null, so the result of get() can be passed straight in; a value that is not a name never
// matches.
bool has_name(const Object* value, std::string_view name) {
  return value != nullptr && value->as_name() != nullptr && *value->as_name() == name;
}

void add(PdfaReport& report, PdfaSeverity severity, std::string message, std::string_view clause) {
  report.issues.push_back({severity, std::move(message), std::string(clause)});
}

// Adds one error for each page whose /Group has /S /Transparency, so a document with three such
// pages gets three. validate_pdfa calls it for part 1 levels only.
void check_transparency(const Document& doc, PdfaReport& report) {
  for (ObjectId id : doc.page_ids()) {
    const Object* page = doc.object_opt(id);
    const Dictionary* dict = page != nullptr ? page->as_dictionary() : nullptr;
    const Object* group = dict != nullptr ? dict->get("Group") : nullptr;
    const Dictionary* group_dict = group != nullptr ? group->as_dictionary() : nullptr;
    if (group_dict != nullptr && has_name(group_dict->get("S"), "Transparency")) {
      add(report, PdfaSeverity::Error, "PDF/A-1 prohibits transparency", "6.4");
    }
  }
}

bool descriptor_embeds_program(const Document& doc, const Object* descriptor) {
  if (descriptor == nullptr) return false;
  const Dictionary* d = doc.resolve(*descriptor).dict_of();
  // Each of the three keys holds a different format of font program, and one is enough. Only the
  // key's presence is tested; the stream behind it is not opened.
  return d != nullptr && (d->contains("FontFile") || d->contains("FontFile2") || d->contains("FontFile3"));
}

// Whether a font dictionary carries its glyph programs: in its own
// descriptor, or for a composite font in its descendant's. Type 3 fonts
// draw their glyphs with content streams and need none.
bool font_is_embedded(const Document& doc, const Dictionary& font) {
  if (has_name(font.get("Subtype"), "Type3")) return true;
  if (has_name(font.get("Subtype"), "Type0")) {
    const Object* descendants = font.get("DescendantFonts");
    const Array* list = descendants != nullptr ? doc.resolve(*descendants).as_array() : nullptr;
    // A composite font without a descendant has nowhere to carry a program, so it counts as not
    // embedded.
    if (list == nullptr || list->empty()) return false;
    const Dictionary* cid = doc.resolve((*list)[0]).dict_of();
    return cid != nullptr && descriptor_embeds_program(doc, cid->get("FontDescriptor"));
  }
  return descriptor_embeds_program(doc, font.get("FontDescriptor"));
}

// Every font must carry its program; a reader would otherwise draw the
// text with whatever face it has, which PDF/A exists to rule out. The
// descendant of a composite font is judged through its parent.
void check_fonts(const Document& doc, PdfaReport& report) {
  // Goes through the document's objects and not through the pages, so a font that no page uses is
  // judged too, and a font shared by many pages is reported once.
  for (const auto& [id, object] : doc.objects) {
    const Dictionary* font = object.as_dictionary();
    if (font == nullptr || !has_name(font->get("Type"), "Font")) continue;
    const Object* subtype = font->get("Subtype");
    if (subtype == nullptr || subtype->as_name() == nullptr) continue;
    // These are descendants of composite fonts. font_is_embedded reaches them through
    // /DescendantFonts, and judging them here as well would report the same missing program twice.
    if (*subtype->as_name() == "CIDFontType0" || *subtype->as_name() == "CIDFontType2") continue;
    if (font_is_embedded(doc, *font)) continue;
    const Object* base = font->get("BaseFont");
    // Without a /BaseFont name the message shows empty quotes, but the error is still added.
    const std::string name = base != nullptr && base->as_name() != nullptr ? *base->as_name() : std::string();
    add(report, PdfaSeverity::Error, fmt::format("Font '{}' should be embedded for PDF/A", name), "6.3.5");
  }
}

void check_file_references(const Document& doc, PdfaReport& report) {
  for (const auto& [id, object] : doc.objects) {
    const Dictionary* dict = object.as_dictionary();
    // Both keys must be in the same dictionary. The result is a warning, so it does not change
    // conformance.
    if (dict != nullptr && dict->contains("F") && dict->contains("FS")) {
      add(report, PdfaSeverity::Warning, "External file references may violate PDF/A", "6.1.7");
    }
  }
}

}  // namespace

// The match is exact and case-sensitive: "A1b" is found, while "a1b" and "PDF/A-1b" give nullopt.
std::optional<PdfaLevel> parse_pdfa_level(std::string_view text) {
  for (const auto& [name, level] : kLevels) {
    if (name == text) return level;
  }
  return std::nullopt;
}

std::string_view pdfa_level_name(PdfaLevel level) {
  for (const auto& [name, value] : kLevels) {
    if (value == level) return name;
  }
  // Reached only by a value outside the table.
  return "A2b";
}

std::string_view pdfa_severity_name(PdfaSeverity severity) {
  return severity == PdfaSeverity::Error ? "Error" : "Warning";
}

PdfaReport validate_pdfa(const Document& doc, PdfaLevel level) {
  PdfaReport report;
  report.level = level;
  // A file opened with its empty user password is decrypted in memory; it
  // keeps its protection for saving, so it is still an encrypted file.
  if (doc.trailer.contains("Encrypt") || doc.kept_encryption != nullptr) {
    add(report, PdfaSeverity::Error, "PDF/A documents must not be encrypted", "6.1.13");
  }
  const Object* catalog_object = doc.object_opt(doc.root);
  const Dictionary* catalog = catalog_object != nullptr ? catalog_object->as_dictionary() : nullptr;
  // Without a catalog a single error is added in place of one for each missing key. The checks
  // after this block still run, since they do not use the catalog pointer.
  if (catalog == nullptr) {
    add(report, PdfaSeverity::Error, "Missing document catalog", "6.1.2");
  } else {
    if (!catalog->contains("Metadata")) {
      add(report, PdfaSeverity::Error, "Missing XMP Metadata stream in catalog", "6.7.2");
    }
    if (is_level_a(level) && !catalog->contains("MarkInfo")) {
      add(report, PdfaSeverity::Error, "PDF/A level A requires MarkInfo with Marked=true", "6.8");
    }
    if (!catalog->contains("OutputIntents")) {
      add(report, PdfaSeverity::Error, "Missing OutputIntents array in catalog", "6.2.2");
    }
  }
  // Transparency is an error just for A1b and A1a; for the other levels it is not looked at.
  if (is_part1(level)) check_transparency(doc, report);
  check_fonts(doc, report);
  check_file_references(doc, report);
  // A version such as "2.0" brings a warning, as does an empty one, but neither makes the document
  // fail.
  if (is_part1(level) && (doc.version.size() < 2 || !doc.version.starts_with("1."))) {
    add(report, PdfaSeverity::Warning, fmt::format("PDF/A-1 is based on PDF 1.4, document is version {}", doc.version),
        "6.1.2");
  }
  for (const PdfaIssue& issue : report.issues) {
    // Errors alone clear the flag, so a report may list warnings and still be conformant. The loop
    // only ever sets it to false, so without errors the report keeps the value it started with.
    if (issue.severity == PdfaSeverity::Error) report.is_conformant = false;
  }
  return report;
}

}  // namespace parvela::engine
