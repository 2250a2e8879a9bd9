/*
 * Works out which content the optional content settings hide. hidden_optional_content_groups reads
 * the catalog once into a set of off group ids, and optional_content_hidden then tests an entry
 * against that set, which has to come from the same document because groups are matched by object
 * id. visible tells a plain group from an OCMD dictionary, and for the latter tries the VE
 * expression before the OCGs list with its P policy. Missing or malformed input resolves to
 * visible at the point where it is met.
 */
#include "engine/content/optional_content.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/content/graphics.h"

namespace parvela::engine {
namespace {

void collect_references(const Document& document, const Object* list, std::set<ObjectId>& out) {
  if (list == nullptr) return;
  const Array* items = document.resolve(*list).as_array();
  if (items == nullptr) return;
  const std::size_t n = std::min(items->size(), kMaxOptionalContentEntries);
  for (std::size_t i = 0; i < n; ++i) {
    // Direct entries are skipped, since without an id nothing could be matched against them later.
    if (auto id = (*items)[i].as_reference()) out.insert(*id);
  }
}

// Whether one group (by reference) is on; a direct or dangling entry has
// no identity and counts as on.
std::optional<bool> group_state(const Object& entry, const std::set<ObjectId>& off) {
  auto id = entry.as_reference();
  if (!id) return std::nullopt;
  return !off.contains(*id);
}

bool visible(const Document* document, const Object& oc, const std::set<ObjectId>& off, std::uint32_t depth);

// A visibility expression: [/And e...], [/Or e...], [/Not e], or a group.
bool expression_visible(const Document* document, const Object& expr, const std::set<ObjectId>& off,
                        std::uint32_t depth) {
  // An expression can refer back to itself through references, so the depth limit is what ends the
  // recursion.
  if (depth > kMaxVisibilityDepth) return true;
  // A reference may lead to a group or to an array holding a nested expression, so the off set
  // decides only when the target is not an array.
  if (auto on = group_state(expr, off)) {
    const Object& target = resolve_object(document, expr);
    if (target.as_array() == nullptr) return *on;
  }
  const Array* items = resolve_object(document, expr).as_array();
  if (items == nullptr || items->empty()) return true;
  const std::string* op = (*items)[0].as_name();
  if (op == nullptr) return true;
  const std::size_t n = std::min(items->size(), kMaxOptionalContentEntries);
  if (*op == "Not") return n < 2 || !expression_visible(document, (*items)[1], off, depth + 1);
  const bool conjunction = *op == "And";
  if (!conjunction && *op != "Or") return true;
  for (std::size_t i = 1; i < n; ++i) {
    const bool v = expression_visible(document, (*items)[i], off, depth + 1);
    if (conjunction && !v) return false;
    if (!conjunction && v) return true;
  }
  // Reaching this point, And has met no false operand and Or no true one. [/Or a b] with both
  // groups off gives false, while a bare [/Or] has n = 1 and gives true.
  return conjunction || n < 2;
}

bool visible(const Document* document, const Object& oc, const std::set<ObjectId>& off, std::uint32_t depth) {
  const Object& dict = resolve_object(document, oc);
  if (dict.dict_of() == nullptr) return true;
  const std::string* type = nullptr;
  if (const Object* t = dict.dict_get("Type")) type = resolve_object(document, *t).as_name();
  if (type == nullptr || *type != "OCMD") {
    // A group: on unless its reference is in the off set.
    return group_state(oc, off).value_or(true);
  }
  if (const Object* ve = dict.dict_get("VE")) {
    if (resolve_object(document, *ve).as_array() != nullptr) return expression_visible(document, *ve, off, depth + 1);
  }
  std::vector<bool> states;
  if (const Object* ocgs = dict.dict_get("OCGs")) {
    if (const Array* list = resolve_object(document, *ocgs).as_array()) {
      const std::size_t n = std::min(list->size(), kMaxOptionalContentEntries);
      for (std::size_t i = 0; i < n; ++i) {
        if (auto on = group_state((*list)[i], off)) states.push_back(*on);
      }
    } else if (auto on = group_state(*ocgs, off)) {
      states.push_back(*on);
    }
  }
  // Must precede the policies: any_of over an empty list is false and would hide the content.
  if (states.empty()) return true;
  std::string policy = "AnyOn";
  if (const Object* p = dict.dict_get("P")) {
    if (const std::string* name = resolve_object(document, *p).as_name()) policy = *name;
  }
  const auto on = [](bool s) { return s; };
  if (policy == "AllOn") return std::all_of(states.begin(), states.end(), on);
  // States on, off give true here; on, on give false.
  if (policy == "AnyOff") return !std::all_of(states.begin(), states.end(), on);
  if (policy == "AllOff") return std::none_of(states.begin(), states.end(), on);
  return std::any_of(states.begin(), states.end(), on);
}

}  // namespace

std::set<ObjectId> hidden_optional_content_groups(const Document& document) {
  std::set<ObjectId> off;
  const Object& catalog = document.object(document.root);
  const Object* properties = catalog.dict_get("OCProperties");
  if (properties == nullptr) return off;
  const Object& props = document.resolve(*properties);
  const Object* d = props.dict_get("D");
  if (d == nullptr) return off;
  const Object& config = document.resolve(*d);
  const std::string* base = nullptr;
  if (const Object* b = config.dict_get("BaseState")) base = document.resolve(*b).as_name();
  if (base != nullptr && *base == "OFF") {
    std::set<ObjectId> on;
    collect_references(document, config.dict_get("ON"), on);
    collect_references(document, props.dict_get("OCGs"), off);
    // With groups 1, 2 and 3 in OCGs and ON holding 2, the set left is {1, 3}.
    std::erase_if(off, [&](const ObjectId& id) { return on.contains(id); });
    return off;
  }
  collect_references(document, config.dict_get("OFF"), off);
  return off;
}

bool optional_content_hidden(const Document* document, const Object& oc, const std::set<ObjectId>& off) {
  return !visible(document, oc, off, 0);
}

}  // namespace parvela::engine
