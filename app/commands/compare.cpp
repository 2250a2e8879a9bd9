#include "app/commands/compare.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/commands/open.h"
#include "app/commands/page_images.h"
#include "engine/content/interpreter.h"
#include "engine/document/pdf_file.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "engine/text/plain_text.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::string_view kPasswordRequired = "PASSWORD_REQUIRED";

std::string page_out_of_range(std::uint64_t page_index) {
  return fmt::format("Page {} out of range in current document", page_index + 1);
}

// A page whose text cannot be read compares as an empty page.
std::string text_or_empty(const engine::Document& doc, std::uint64_t page_index,
                          const engine::SharedFontObjects& fonts = nullptr) {
  if (page_index >= doc.page_count()) return {};
  auto text = engine::page_text(doc, static_cast<std::size_t>(page_index), fonts);
  return text ? std::move(*text) : std::string();
}

// Font records a walk over the pages of one document shares while the
// document stays as it was. The walk locks the document page by page, so
// an edit, or another file in its place, may come between two pages: then
// the records start afresh. The page list held here keeps the old list
// alive, so a document in its place never hands back the same list.
class PageWalkFonts {
 public:
  const engine::SharedFontObjects& of(const engine::Document& doc) {
    auto pages = doc.page_list();
    const auto changed = doc.objects.changed_since(mark_);
    if (fonts_ == nullptr || pages != pages_ || !changed || !changed->empty()) {
      fonts_ = std::make_shared<engine::FontObjectCache>(doc);
      pages_ = std::move(pages);
      mark_ = doc.objects.change_mark();
    }
    return fonts_;
  }

 private:
  engine::SharedFontObjects fonts_;
  std::shared_ptr<const std::vector<engine::ObjectId>> pages_;
  engine::ObjectMap::ChangeMark mark_;
};

CommandResult<engine::Document> read_comparison(const std::string& path) {
  auto bytes = engine::read_pdf_file(platform::path_from_utf8(path));
  // A missing header is found before the whole file is read, but it is the
  // parser's verdict and keeps the parser's wording.
  if (!bytes && bytes.error().kind == engine::PdfErrorKind::InvalidHeader)
    return std::unexpected(
        engine_error(bytes.error(), fmt::format("Failed to parse PDF: {}", engine_error_text(bytes.error()))));
  if (!bytes) {
    const auto& e = bytes.error();
    return std::unexpected(engine_error(
        e, fmt::format("Failed to read file: {}", e.kind == engine::PdfErrorKind::Io ? e.message : engine_error_text(e))));
  }
  auto doc = engine::Document::open(*bytes);
  if (!doc) {
    return std::unexpected(
        engine_error(doc.error(), fmt::format("Failed to parse PDF: {}", engine_error_text(doc.error()))));
  }
  // There is no password prompt for the comparison: its text and pages
  // could not be read without one.
  if (!open_without_asking(*doc)) return command_error(ErrorCode::kPasswordRequired, std::string(kPasswordRequired));
  if (auto access = doc->check_content_access(); !access) {
    if (access.error().kind == engine::PdfErrorKind::NoPages)
      return command_error(ErrorCode::kDamaged, std::string(kCompareNoPages));
    return std::unexpected(
        engine_error(access.error(), fmt::format("Cannot display this PDF: {}", engine_error_text(access.error()))));
  }
  return std::move(*doc);
}

}  // namespace

// The page's lines of text. The empty lines that separate blocks carry no
// text and are left out, so a moved block boundary is no change.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(line);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
  return lines;
}

namespace {

using Lines = std::vector<std::string_view>;

bool same_line(std::string_view a, std::string_view b) {
  return engine::trim_unicode_white_space(a) == engine::trim_unicode_white_space(b);
}

// The lines between two matches: paired as changed while both sides have
// one, then the rest of the longer side as removed or added.
void emit_gap(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1,
              std::vector<CompareDiffEntry>& out) {
  while (a0 < a1 && b0 < b1) out.push_back({"changed", std::string(a[a0++]), std::string(b[b0++])});
  while (a0 < a1) out.push_back({"removed", std::string(a[a0++]), std::nullopt});
  while (b0 < b1) out.push_back({"added", std::nullopt, std::string(b[b0++])});
}

// Pairs of equal lines forming a longest common subsequence of a[a0, a1)
// and b[b0, b1), in order.
std::vector<std::pair<std::size_t, std::size_t>> common_lines(const Lines& a, std::size_t a0, std::size_t a1,
                                                              const Lines& b, std::size_t b0, std::size_t b1) {
  const std::size_t n = a1 - a0, m = b1 - b0;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n == 0 || m == 0 || n > kMaxLineDiffCells / m) return out;
  // table[i][j]: the length of the common subsequence of a[a0 + i..] and b[b0 + j..].
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = same_line(a[a0 + i], b[b0 + j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (same_line(a[a0 + i], b[b0 + j])) {
      out.emplace_back(a0 + i, b0 + j);
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

}  // namespace

std::vector<CompareDiffEntry> diff_lines(std::string_view left, std::string_view right) {
  const Lines a = text_lines(left);
  const Lines b = text_lines(right);
  std::vector<CompareDiffEntry> entries;
  // Equal lines at both ends need no table.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && same_line(a[head], b[head])) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && same_line(a[a.size() - 1 - tail], b[b.size() - 1 - tail]))
    ++tail;
  for (std::size_t i = 0; i < head; ++i) entries.push_back({"same", std::string(a[i]), std::string(b[i])});
  std::size_t i = head, j = head;
  for (auto [mi, mj] : common_lines(a, head, a.size() - tail, b, head, b.size() - tail)) {
    emit_gap(a, i, mi, b, j, mj, entries);
    entries.push_back({"same", std::string(a[mi]), std::string(b[mj])});
    i = mi + 1;
    j = mj + 1;
  }
  emit_gap(a, i, a.size() - tail, b, j, b.size() - tail, entries);
  for (std::size_t k = tail; k > 0; --k) {
    entries.push_back({"same", std::string(a[a.size() - k]), std::string(b[b.size() - k])});
  }
  return entries;
}

CommandResult<DocInfo> open_compare_pdf(AppState& state, const std::string& path) {
  auto doc = read_comparison(path);
  if (!doc) return std::unexpected(std::move(doc).error());
  DocInfo info = build_doc_info(*doc, path, std::nullopt);
  // The previous document is dropped after its lock is released, so a
  // large one does not hold up the renders waiting for the new one.
  std::optional<engine::Document> previous;
  {
    auto held = state.compare_document->lock();
    previous = std::exchange(*held, std::move(*doc));
  }
  *state.compare_path->lock() = path;
  state.compare_render_cache->lock()->clear();
  return info;
}

void close_compare(AppState& state) {
  std::optional<engine::Document> previous;
  {
    auto held = state.compare_document->lock();
    previous = std::exchange(*held, std::nullopt);
  }
  state.compare_path->lock()->reset();
  state.compare_render_cache->lock()->clear();
}

CommandResult<PageInfo> get_compare_page_info(AppState& state, std::uint64_t page_index) {
  auto doc = state.compare_document->lock();
  if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(kNoComparisonDocumentOpen));
  auto geometry = (*doc)->page_geometry(static_cast<std::size_t>(page_index));
  if (!geometry) return std::unexpected(engine_error(geometry.error()));
  return PageInfo::from_boxes(page_index, geometry->media_box, geometry->crop_box,
                              static_cast<double>(geometry->rotate));
}

CommandResult<std::vector<CompareDiffEntry>> compare_page_diff(AppState& state, std::uint64_t page_index) {
  std::string left;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    if (page_index >= (*doc)->page_count())
      return command_error(ErrorCode::kInvalidArgument, page_out_of_range(page_index));
    left = text_or_empty(**doc, page_index);
  }
  std::string right;
  {
    auto doc = state.compare_document->lock();
    if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(kNoComparisonDocumentOpen));
    if (page_index >= (*doc)->page_count())
      return std::vector<CompareDiffEntry>{
          {"removed", fmt::format("Page {} exists only in current document", page_index + 1), std::nullopt}};
    right = text_or_empty(**doc, page_index);
  }
  return diff_lines(left, right);
}

CommandResult<std::vector<std::uint64_t>> compare_changed_pages(AppState& state) {
  std::uint64_t pages = 0;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    pages = (*doc)->page_count();
  }
  // Without a comparison document every page with text would count as
  // changed, which says nothing; refuse as the page comparison does.
  {
    auto doc = state.compare_document->lock();
    if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(kNoComparisonDocumentOpen));
    pages = std::max<std::uint64_t>(pages, (*doc)->page_count());
  }
  std::vector<std::uint64_t> changed;
  PageWalkFonts left_fonts, right_fonts;
  for (std::uint64_t i = 0; i < pages; ++i) {
    std::string left;
    {
      auto doc = state.document->lock();
      if (!*doc) return no_document_error();
      left = text_or_empty(**doc, i, left_fonts.of(**doc));
    }
    std::string right;
    {
      auto doc = state.compare_document->lock();
      if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(kNoComparisonDocumentOpen));
      right = text_or_empty(**doc, i, right_fonts.of(**doc));
    }
    if (engine::trim_unicode_white_space(left) != engine::trim_unicode_white_space(right)) changed.push_back(i);
  }
  return changed;
}

}  // namespace parvela::app
