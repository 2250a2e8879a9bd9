/*
 * Collects accessibility findings in one list without stopping at the first. check_accessibility
 * asks about tagging, language and title, then walks the structure tree for missing alternate
 * text, and last goes through the pages for image-only ones. The helpers append to the same list,
 * so its order is the order of the checks. Anything missing or of the wrong type on the way is
 * handled as absent, not as a failure.
 */
#include "engine/checks/accessibility.h"

#include <set>

#include <fmt/format.h>

#include "engine/content/interpreter.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "engine/text/plain_text.h"

namespace parvela::engine {

namespace {

bool blank(std::string_view text) { return trim_ascii_space(text).empty(); }

// Gives null when the root object is missing or is no dictionary, and each caller tests for that
// before reading a key.
const Dictionary* catalog_dict(const Document& doc) {
  const Object* catalog = doc.object_opt(doc.root);
  return catalog != nullptr ? catalog->dict_of() : nullptr;
}

// Only findings about one page pass `page`, a zero-based index; the others leave it empty because
// they concern the whole document.
void add(std::vector<AccessibilityIssue>& out, IssueSeverity severity, std::string_view code, std::string message,
         std::optional<std::size_t> page = std::nullopt) {
  out.push_back({severity, std::string(code), std::move(message), page});
}

// Figures and formulas whose /Alt is missing or blank, depth first, a
// parent before its children. The /K walk keeps its own stack and a set of
// the objects met, so a tree whose /K leads back to an ancestor ends.
void collect_missing_alt(const Document& doc, std::vector<AccessibilityIssue>& out) {
  const Dictionary* catalog = catalog_dict(doc);
  const Object* root_ref = catalog != nullptr ? catalog->get("StructTreeRoot") : nullptr;
  if (root_ref == nullptr || !root_ref->as_reference()) return;
  const Object* root = doc.object_opt(*root_ref->as_reference());
  if (root == nullptr || root->dict_of() == nullptr) return;
  const Object* kids = root->dict_of()->get("K");
  // A /K that is a dictionary written in place is not walked from the root; only an array or a
  // reference is.
  if (kids == nullptr || (kids->as_array() == nullptr && !kids->as_reference())) return;

  std::vector<const Object*> stack{kids};
  // The root's own id is in the set from the start, so a child that points back to the root is
  // skipped like any other repeat.
  std::set<ObjectId> seen{*root_ref->as_reference()};
  std::size_t visited = 0;
  while (!stack.empty() && visited < kMaxStructElements) {
    const Object* value = stack.back();
    stack.pop_back();
    if (const Array* items = value->as_array()) {
      // The stack hands back the last item pushed, so pushing in reverse visits the children in
      // document order: for [A B C], A comes off first and its whole subtree is done before B.
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
      continue;
    }
    const Dictionary* element = value->dict_of();
    if (auto id = value->as_reference()) {
      // Only references need remembering, since an object written in place cannot contain itself.
      // This also means that an element reached from two parents is reported once.
      if (!seen.insert(*id).second) continue;
      const Object* target = doc.object_opt(*id);
      element = target != nullptr ? target->dict_of() : nullptr;
    }
    // Drops whatever is no dictionary, such as the integers in /K that number marked content. They
    // do not count towards the limit, as visited grows only after this test.
    if (element == nullptr) continue;
    ++visited;
    const Object* type = element->get("S");
    const std::string* name = type != nullptr ? type->as_name() : nullptr;
    if (name != nullptr && (*name == "Figure" || *name == "Formula")) {
      const Object* alt = element->get("Alt");
      const std::string* text = alt != nullptr ? alt->as_string() : nullptr;
      if (text == nullptr || blank(utf8_lossy(*text))) {
        add(out, IssueSeverity::Warning, "MISSING_ALT", fmt::format("{} element is missing alternate text (/Alt).", *name));
      }
    }
    // Pushed after the element has been judged, which puts a parent's finding ahead of those of
    // its children.
    if (const Object* k = element->get("K")) stack.push_back(k);
  }
}

// Looks for pages without text that is_scanned_page takes for scans. One font cache serves both
// calls on every page, so that fonts shared between pages can be reused.
void collect_scanned_pages(const Document& doc, std::vector<AccessibilityIssue>& out) {
  const std::size_t pages = doc.page_ids().size();
  const auto fonts = std::make_shared<FontObjectCache>(doc);
  for (std::size_t i = 0; i < pages; ++i) {
    auto text = page_text(doc, i, fonts);
    // A page whose text could not be read is passed over, and so is one with any visible text; the
    // scan test runs just for the blank rest. Blank text alone is not reported, since the page may
    // simply be empty.
    if (!text || !blank(*text)) continue;
    auto scanned = is_scanned_page(doc, i, fonts);
    if (scanned && *scanned) {
      add(out, IssueSeverity::Info, "SCANNED_PAGE", "Page appears to be image-only. Run OCR for searchable text.", i);
    }
  }
}

}  // namespace

std::string_view issue_severity_name(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::Error: return "error";
    case IssueSeverity::Warning: return "warning";
    case IssueSeverity::Info: return "info";
  }
  return "info";
}

bool is_tagged(const Document& doc) {
  const Dictionary* catalog = catalog_dict(doc);
  if (catalog == nullptr) return false;
  // A structure tree is enough by itself; /MarkInfo is read only without one, and then /Marked
  // must be true. A missing or non-boolean /Marked counts as false.
  if (catalog->contains("StructTreeRoot")) return true;
  const Object* mark_info = catalog->get("MarkInfo");
  const Dictionary* mark = mark_info != nullptr ? doc.resolve(*mark_info).as_dictionary() : nullptr;
  const Object* marked = mark != nullptr ? mark->get("Marked") : nullptr;
  return marked != nullptr && marked->as_bool().value_or(false);
}

std::optional<std::string> catalog_lang(const Document& doc) {
  const Dictionary* catalog = catalog_dict(doc);
  const Object* lang = catalog != nullptr ? catalog->get("Lang") : nullptr;
  const std::string* text = lang != nullptr ? lang->as_string() : nullptr;
  // nullopt stands for no /Lang string, which is what check_accessibility reports as NO_LANG.
  if (text == nullptr) return std::nullopt;
  return utf8_lossy(*text);
}

std::vector<AccessibilityIssue> check_accessibility(const Document& doc) {
  std::vector<AccessibilityIssue> out;
  if (!is_tagged(doc)) {
    add(out, IssueSeverity::Warning, "NOT_TAGGED",
        "Document is not tagged. Screen readers may not read content in logical order.");
  }
  if (!catalog_lang(doc)) add(out, IssueSeverity::Warning, "NO_LANG", "Document language (/Lang) is not set.");
  const std::optional<std::string> title = doc.info_title();
  // A title of nothing but white space counts as missing.
  if (!title || blank(*title)) {
    add(out, IssueSeverity::Warning, "NO_TITLE", "Document title is missing from metadata.");
  }
  collect_missing_alt(doc, out);
  collect_scanned_pages(doc, out);
  return out;
}

}  // namespace parvela::engine
