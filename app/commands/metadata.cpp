#include "app/commands/metadata.h"

#include <array>
#include <cstdint>

#include "app/commands/undo.h"
#include "app/json.h"

namespace parvela::app {

namespace {

void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf16be(std::string_view bytes) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                      static_cast<unsigned char>(bytes[i + 1]));
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) < 0xE000) {
        append_utf8(0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00), out);
        i += 2;
      } else {
        append_utf8(kReplacement, out);
      }
    } else if (u >= 0xDC00 && u < 0xE000) {
      append_utf8(kReplacement, out);
    } else {
      append_utf8(u, out);
    }
  }
  if (i < bytes.size()) append_utf8(kReplacement, out);
  return out;
}

// Code points of valid UTF-8 text, invalid text giving nothing.
std::optional<std::vector<std::uint32_t>> utf8_code_points(std::string_view text) {
  if (json::to_valid_utf8(text) != text) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::optional<std::string> info_string(const engine::Document& doc, std::string_view key) {
  const engine::Dictionary* info = info_dict(doc);
  if (!info) return std::nullopt;
  const engine::Object* value = info->get(key);
  if (!value) return std::nullopt;
  const std::string* bytes = value->as_string();
  if (!bytes) return std::nullopt;
  return decode_text_string(*bytes);
}

constexpr std::array<std::string_view, 4> kMoreInfoKeys = {"Subject", "Keywords", "Creator", "Producer"};

}  // namespace

const engine::Dictionary* info_dict(const engine::Document& doc) {
  const engine::Object* entry = doc.trailer.get("Info");
  if (!entry) return nullptr;
  auto id = entry->as_reference();
  if (!id) return nullptr;
  return doc.object(*id).as_dictionary();
}

std::string decode_text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return decode_utf16be(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return json::to_valid_utf8(bytes.substr(3));
  return json::to_valid_utf8(bytes);
}

std::string encode_text_string(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  auto points = utf8_code_points(utf8);
  // Text that is not UTF-8 cannot be re-encoded; keep its bytes as given.
  if (!points) return std::string(utf8);
  std::string out = "\xFE\xFF";
  auto put = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (std::uint32_t cp : *points) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::optional<std::string> info_title(const engine::Document& doc) { return info_string(doc, "Title"); }
std::optional<std::string> info_author(const engine::Document& doc) { return info_string(doc, "Author"); }

bool set_info(engine::Document& doc, std::string_view key, std::string_view value) {
  engine::Object text = engine::Object::string(encode_text_string(value));
  const engine::Object* entry = doc.trailer.get("Info");
  if (!entry) {
    std::uint64_t number = doc.next_object_number;
    if (!doc.objects.empty()) number = std::max(number, doc.objects.rbegin()->first.id + 1);
    engine::Dictionary info;
    info.set(std::string(key), std::move(text));
    engine::ObjectId id{number, 0};
    doc.replace_object(id, engine::Object::dictionary(std::move(info)));
    doc.next_object_number = number + 1;
    doc.trailer.set("Info", engine::Object::reference(id));
    return true;
  }
  auto id = entry->as_reference();
  if (!id) return false;
  engine::Object updated = doc.object(*id);
  engine::Dictionary* info = updated.as_dictionary_mut();
  if (!info) return false;
  info->set(std::string(key), std::move(text));
  doc.replace_object(*id, std::move(updated));
  return true;
}

CommandResult<std::map<std::string, std::string>> get_metadata(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return std::unexpected(std::string(kNoDocumentOpen));
  std::map<std::string, std::string> out;
  if (auto title = info_title(**doc)) out["Title"] = *title;
  if (auto author = info_author(**doc)) out["Author"] = *author;
  if (const engine::Dictionary* info = info_dict(**doc)) {
    for (std::string_view key : kMoreInfoKeys) {
      const engine::Object* value = info->get(key);
      if (value && value->as_string()) out[std::string(key)] = decode_text_string(*value->as_string());
    }
  }
  return out;
}

CommandResult<void> set_metadata(AppState& state, const std::string& key, const std::string& value) {
  // Ungated and not audited; an Info entry that cannot take the value is
  // reported rather than recorded as an edit that changed nothing.
  return edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    if (!set_info(doc, key, value))
      return std::unexpected(std::string("The document information entry is not a dictionary"));
    return {};
  });
}

}  // namespace parvela::app
