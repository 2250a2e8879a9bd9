// Element and attribute names rewritten to the prefixes the element scan
// expects, by the namespace each prefix is declared for.
#include <array>
#include <utility>

#include "engine/convert/import/xlsx_import.h"

namespace parvela::engine::convert::xlsx_import {
namespace {

// The namespaces the workbook reader looks into, with the prefix its scan
// spells them with; the strict and transitional names of one namespace
// share a prefix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKnownNamespaces = {{
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", ""},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", ""},
    {"http://schemas.openxmlformats.org/package/2006/relationships", ""},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
}};

std::optional<std::string_view> known_prefix(std::string_view uri) {
  for (const auto& [known, prefix] : kKnownNamespaces)
    if (known == uri) return prefix;
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_xml_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// Whether any prefix other than the expected one is declared for a known
// namespace: only then does a part need rewriting.
bool declares_other_prefix(std::string_view xml) {
  std::size_t pos = 0;
  while ((pos = xml.find("xmlns:", pos)) != std::string_view::npos) {
    pos += 6;
    std::size_t eq = pos;
    while (eq < xml.size() && !ends_xml_name(xml[eq])) ++eq;
    const std::string_view prefix = xml.substr(pos, eq - pos);
    std::size_t quote = eq;
    while (quote < xml.size() && (is_space(xml[quote]) || xml[quote] == '=')) ++quote;
    if (quote >= xml.size() || (xml[quote] != '"' && xml[quote] != '\'')) continue;
    const std::size_t close = xml.find(xml[quote], quote + 1);
    if (close == std::string_view::npos) return false;
    auto expected = known_prefix(xml.substr(quote + 1, close - quote - 1));
    if (expected && *expected != prefix) return true;
    pos = close;
  }
  return false;
}

// In-scope prefix declarations: a stack of (prefix, uri), innermost last,
// with the stack's height at every open element so its declarations go out
// of scope with it.
class Scopes {
 public:
  void open() { marks_.push_back(decls_.size()); }
  void close() {
    if (marks_.empty()) return;
    decls_.resize(marks_.back());
    marks_.pop_back();
  }
  void declare(std::string_view prefix, std::string_view uri) { decls_.emplace_back(prefix, uri); }
  // The expected spelling of a prefixed name, or nothing to leave it as
  // written (unprefixed names, undeclared or unknown prefixes).
  std::optional<std::string> renamed(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix == "xmlns") return std::nullopt;
    for (auto it = decls_.rbegin(); it != decls_.rend(); ++it) {
      if (it->first != prefix) continue;
      auto expected = known_prefix(it->second);
      if (!expected || *expected == prefix) return std::nullopt;
      std::string out(*expected);
      if (!out.empty()) out += ':';
      out += name.substr(colon + 1);
      return out;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> decls_;
  std::vector<std::size_t> marks_;
};

// Copies the markup construct at `at` that starts with `open` up to and
// including `close`; false when `text` does not start one there.
bool copy_construct(std::string_view text, std::size_t& at, std::string_view open, std::string_view close,
                    std::string& out) {
  if (text.substr(at, open.size()) != open) return false;
  std::size_t end = text.find(close, at + open.size());
  end = end == std::string_view::npos ? text.size() : end + close.size();
  out.append(text.substr(at, end - at));
  at = end;
  return true;
}

}  // namespace

std::string with_expected_prefixes(std::string text) {
  if (!declares_other_prefix(text)) return text;
  const std::string_view xml = text;
  std::string out;
  out.reserve(xml.size());
  Scopes scopes;
  std::size_t pos = 0;
  while (pos < xml.size()) {
    const std::size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos) break;
    out.append(xml.substr(pos, lt - pos));
    pos = lt;
    if (copy_construct(xml, pos, "<!--", "-->", out) || copy_construct(xml, pos, "<![CDATA[", "]]>", out) ||
        copy_construct(xml, pos, "<?", "?>", out) || copy_construct(xml, pos, "<!", ">", out))
      continue;
    const bool end_tag = pos + 1 < xml.size() && xml[pos + 1] == '/';
    std::size_t name_start = pos + (end_tag ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < xml.size() && !ends_xml_name(xml[name_end])) ++name_end;
    // The tag's extent, quoted values skipped, so a '>' inside one does not
    // end it.
    std::size_t gt = name_end;
    char quote = 0;
    for (; gt < xml.size(); ++gt) {
      if (quote != 0) {
        if (xml[gt] == quote) quote = 0;
      } else if (xml[gt] == '"' || xml[gt] == '\'') {
        quote = xml[gt];
      } else if (xml[gt] == '>') {
        break;
      }
    }
    const std::string_view name = xml.substr(name_start, name_end - name_start);
    if (end_tag) {
      auto renamed = scopes.renamed(name);
      scopes.close();
      out += "</";
      out += renamed ? *renamed : std::string(name);
      out.append(xml.substr(name_end, std::min(gt + 1, xml.size()) - name_end));
      pos = gt + 1;
      continue;
    }
    const std::string_view body = xml.substr(name_end, std::min(gt, xml.size()) - name_end);
    const bool self_closing = !body.empty() && body.back() == '/';
    // First the declarations the tag makes, which hold for its own name
    // and attributes too.
    scopes.open();
    struct Attribute {
      std::size_t start, end;  // of the name, within body
    };
    std::vector<Attribute> names;
    for (std::size_t i = 0; i < body.size();) {
      if (is_space(body[i]) || body[i] == '/') {
        ++i;
        continue;
      }
      const std::size_t a = i;
      while (i < body.size() && !ends_xml_name(body[i])) ++i;
      const std::size_t b = i;
      while (i < body.size() && (is_space(body[i]) || body[i] == '=')) ++i;
      std::string_view value;
      if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
        const std::size_t close = body.find(body[i], i + 1);
        const std::size_t stop = close == std::string_view::npos ? body.size() : close;
        value = body.substr(i + 1, stop - i - 1);
        i = stop + 1;
      } else if (b == a) {
        ++i;
        continue;
      }
      const std::string_view attr = body.substr(a, b - a);
      if (attr.starts_with("xmlns:")) scopes.declare(attr.substr(6), value);
      names.push_back(Attribute{a, b});
    }
    auto renamed = scopes.renamed(name);
    out += '<';
    out += renamed ? *renamed : std::string(name);
    std::size_t copied = 0;
    for (const Attribute& n : names) {
      out.append(body.substr(copied, n.start - copied));
      const std::string_view attr = body.substr(n.start, n.end - n.start);
      auto new_name = scopes.renamed(attr);
      out += new_name ? *new_name : std::string(attr);
      copied = n.end;
    }
    out.append(body.substr(copied));
    if (gt < xml.size()) out += '>';
    if (self_closing) scopes.close();
    pos = gt + 1;
  }
  if (pos < xml.size()) out.append(xml.substr(pos));
  return out;
}

}  // namespace parvela::engine::convert::xlsx_import
