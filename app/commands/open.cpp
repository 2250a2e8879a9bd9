#include "app/commands/open.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/base64.h"
#include "app/commands/page_images.h"
#include "app/commands/save.h"
#include "app/commands/tabs.h"
#include "engine/document/encryption.h"
#include "engine/document/pdf_file.h"
#include "engine/render/renderer.h"
#include "engine/syntax/log.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// The resolution of the viewer's page images at 100 %.
constexpr double kFirstViewDpi = 150;

constexpr std::string_view kPasswordRequired = "PASSWORD_REQUIRED";
constexpr std::string_view kNoPagesShort = "This PDF has no pages or its page tree is corrupted.";

enum class Source : std::uint8_t { kFile, kBytes, kPassword, kProgressive };

std::string no_pages_text(Source source) {
  switch (source) {
    case Source::kFile:
      return "This PDF has no pages or its page tree is corrupted. The file may be DRM-protected or use an "
             "unsupported structure. Try opening it in a browser and use Print to PDF to create a clean copy.";
    case Source::kPassword:
      return "This PDF has no pages or its page tree is corrupted after decryption. The file may use DRM or an "
             "unsupported structure.";
    case Source::kBytes:
    case Source::kProgressive: break;
  }
  return std::string(kNoPagesShort);
}

// The read error as the system gave it, without the engine's prefix.
std::string read_error_text(const engine::PdfError& error) {
  return error.kind == engine::PdfErrorKind::Io ? error.message : engine_error_text(error);
}

// Steps 2 to 4 of every open: parse, the encryption check and the page
// check; the document is not installed yet.
CommandResult<engine::Document> parse_checked(const engine::SharedBytes& file, Source source,
                                              const std::string* password) {
  // The document keeps views of this one buffer (or mapping) instead of
  // copies.
  auto doc = engine::Document::open(file);
  if (!doc) {
    if (source == Source::kBytes) return std::unexpected(engine_error(doc.error()));
    return std::unexpected(
        engine_error(doc.error(), fmt::format("Failed to parse PDF: {}", engine_error_text(doc.error()))));
  }
  if (doc->is_encrypted()) {
    // The empty user password comes first: a file protected only by its
    // permissions opens without asking, as other readers open it, and keeps
    // its protection. Files whose strings and streams are in the clear (only
    // embedded files enciphered) open the same way.
    if (source != Source::kPassword) {
      if (!open_without_asking(*doc)) return command_error(ErrorCode::kPasswordRequired, std::string(kPasswordRequired));
    } else {
      auto decrypted = engine::decrypt_document(*doc, password ? *password : std::string());
      if (!decrypted)
        return std::unexpected(engine_error(decrypted.error(),
                                            fmt::format("Decryption failed: {}", engine_error_text(decrypted.error()))));
      doc->permissions = decrypted->permissions;
    }
  }
  if (auto access = doc->check_content_access(); !access) {
    if (access.error().kind == engine::PdfErrorKind::NoPages)
      return command_error(ErrorCode::kDamaged, no_pages_text(source));
    return std::unexpected(
        engine_error(access.error(), fmt::format("Cannot display this PDF: {}", engine_error_text(access.error()))));
  }
  return std::move(*doc);
}

CommandResult<OpenedDocument> install_opened(AppState& state, engine::Document doc, std::optional<std::string> path) {
  const bool repaired = doc.repaired;
  auto info = install_document_tab(state, std::move(doc), std::move(path), std::nullopt);
  if (!info) return std::unexpected(std::move(info).error());
  return OpenedDocument{std::move(*info), repaired};
}

// Steps 2 to 5 of every open: the checked parse, and installing the new tab.
CommandResult<OpenedDocument> open_checked(AppState& state, const engine::SharedBytes& file, Source source,
                                           std::optional<std::string> path, const std::string* password) {
  auto doc = parse_checked(file, source, password);
  if (!doc) return std::unexpected(std::move(doc).error());
  auto opened = install_opened(state, std::move(*doc), path);
  if (opened && path) remember_opened_file(state, opened->info.tab_id, *path, file.bytes);
  return opened;
}

// The tab of a file that is open already, made active: opening it again
// would give two documents of one file, and the save of one would silently
// overwrite what was saved from the other.
std::optional<CommandResult<OpenedDocument>> already_open(AppState& state, const std::string& path) {
  auto info = switch_to_file_tab(state, path);
  if (!info) return std::nullopt;
  if (!*info) return std::unexpected(std::move(*info).error());
  log::info(kCommandsLog, fmt::format("open: the file is open already in {}; that tab is shown",
                                      (*info)->tab_id.value_or("the active tab")));
  return OpenedDocument{std::move(**info), false};
}

CommandResult<engine::SharedBytes> read_whole(const std::string& path) {
  auto bytes = engine::read_pdf_file_shared(platform::path_from_utf8(path));
  // A missing header is found before the whole file is read, but it is the
  // parser's verdict and keeps the parser's wording.
  if (!bytes && bytes.error().kind == engine::PdfErrorKind::InvalidHeader)
    return std::unexpected(
        engine_error(bytes.error(), fmt::format("Failed to parse PDF: {}", engine_error_text(bytes.error()))));
  if (!bytes)
    return std::unexpected(
        engine_error(bytes.error(), fmt::format("Failed to read file: {}", read_error_text(bytes.error()))));
  return std::move(*bytes);
}


void emit_preview(Shell& window, const PreviewImage& image) {
  auto payload = to_json(FirstPageReady{platform::base64_encode(image.png), image.width, image.height});
  if (payload) window.emit("first-page-ready", std::move(*payload));
}

// What the progressive open does with a file before it installs the tab:
// the preview and the checked parse, made at once.
struct PreparedOpen {
  // The preview not sent yet, or nothing where none could be made or it
  // went out as it was drawn: a preview that cannot be made is simply not
  // shown, and the full open decides the command's outcome.
  std::optional<PreviewImage> preview;
  // The text of a preview that ended with an exception: the open's answer.
  std::optional<std::string> preview_failure;
  CommandResult<engine::Document> doc = std::unexpected(CommandError(internal_error_text("not parsed")));
};

// The preview is drawn on the blocking pool while this thread parses the
// whole file: the first page is on its way without waiting for the parse,
// and the parse without waiting for the preview. The preview goes out
// through `window` as soon as it is drawn; without a window it is kept.
// Neither side changes the bytes, so the preview reads the same buffer
// rather than a copy.
PreparedOpen prepare_open(const AppServices& services, Runtime& runtime, const engine::SharedBytes& file,
                          Shell* window) {
  PreparedOpen out;
  const engine::ByteSpan shared = file.bytes;
  std::promise<void> drawn;
  auto preview = drawn.get_future();
  runtime.blocking().post([&services, shared, window, &drawn, &out] {
    try {
      if (auto image = services.render_first_page(shared)) {
        if (window) {
          emit_preview(*window, *image);
        } else {
          out.preview = std::move(*image);
        }
      }
    } catch (const std::exception& e) {
      out.preview_failure = failed_task_text(e.what());
    } catch (...) {
      out.preview_failure = failed_task_text("unknown exception");
    }
    drawn.set_value();
  });
  // The preview's job refers to this frame: it must have ended before the
  // frame goes, whatever the parse does.
  struct WaitForPreview {
    std::future<void>& preview;
    ~WaitForPreview() { preview.wait(); }
  } wait_for_preview{preview};
  out.doc = parse_checked(file, Source::kProgressive, nullptr);
  return out;
}

// The file the program was started with, opened ahead while the window
// comes up: the front end asks to open it only once its page has loaded,
// which takes longer than the open. One at a time, for the state that
// started it; the first progressive open takes it, whatever it opens.
struct OpenedAhead {
  const AppState* owner = nullptr;
  std::string path;
  std::shared_future<void> ready;
  // Set before `ready`; read only after it.
  std::optional<engine::SharedBytes> file;
  PreparedOpen prepared;
};

std::mutex& opened_ahead_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<OpenedAhead>& opened_ahead() {
  static std::shared_ptr<OpenedAhead> held;
  return held;
}

std::shared_ptr<OpenedAhead> take_opened_ahead(const AppState& state) {
  std::lock_guard lock(opened_ahead_mutex());
  auto& held = opened_ahead();
  if (!held || held->owner != &state) return nullptr;
  return std::exchange(held, nullptr);
}

}  // namespace

engine::Result<PreviewImage> render_first_page_preview(engine::ByteSpan file) {
  engine::RenderOptions options;
  options.dpi = 150;
  options.background = {1, 1, 1, 1};
  options.supersample = true;
  // Only what page 1 needs is read; a file that needs repair gets no
  // preview, and the full open that follows repairs it.
  auto page = engine::render_first_page_only(file, options);
  if (!page) return std::unexpected(std::move(page).error());
  auto png = engine::png_from_rendered_image(*page);
  if (!png) return std::unexpected(std::move(png).error());
  return PreviewImage{std::move(*png), page->width, page->height};
}

bool open_without_asking(engine::Document& doc) {
  if (!doc.is_encrypted()) return true;
  auto decrypted = engine::decrypt_document(doc, "");
  if (!decrypted) return false;
  doc.permissions = decrypted->permissions;
  return true;
}

engine::Result<engine::Document> new_blank_document() {
  using engine::Object;
  engine::Document doc;
  doc.version = "1.7";
  engine::Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object::array({Object::reference({3, 0})}));
  pages.set("Count", Object::integer(1));
  engine::Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference({1, 0}));
  engine::Dictionary page;
  page.set("Type", Object::name("Page"));
  page.set("Parent", Object::reference({1, 0}));
  page.set("MediaBox", Object::array({Object::real(0), Object::real(0), Object::real(612), Object::real(792)}));
  page.set("Resources", Object::dictionary({}));
  doc.objects.emplace(engine::ObjectId{1, 0}, Object::dictionary(std::move(pages)));
  doc.objects.emplace(engine::ObjectId{2, 0}, Object::dictionary(std::move(catalog)));
  doc.objects.emplace(engine::ObjectId{3, 0}, Object::dictionary(std::move(page)));
  doc.trailer.set("Root", Object::reference({2, 0}));
  doc.root = engine::ObjectId{2, 0};
  doc.next_object_number = 4;
  return doc;
}

CommandResult<OpenedDocument> open_pdf(AppState& state, const std::string& path) {
  if (auto open = already_open(state, path)) return std::move(*open);
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return open_checked(state, *bytes, Source::kFile, path, nullptr);
}

CommandResult<OpenedDocument> open_pdf_bytes(AppState& state, const engine::Bytes& data) {
  auto copy = std::make_shared<const engine::Bytes>(data);
  const engine::ByteSpan view = *copy;
  return open_checked(state, engine::SharedBytes{std::move(copy), view}, Source::kBytes, std::nullopt, nullptr);
}

CommandResult<OpenedDocument> open_pdf_with_password(AppState& state, const std::string& path,
                                                     const std::string& password) {
  if (auto open = already_open(state, path)) return std::move(*open);
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return open_checked(state, *bytes, Source::kPassword, path, &password);
}

CommandResult<DocInfo> create_new(AppState& state) {
  auto doc = new_blank_document();
  if (!doc) return std::unexpected(engine_error(doc.error()));
  return install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt);
}

CommandResult<OpenedDocument> open_pdf_progressive(AppState& state, Runtime& runtime, Shell& window,
                                                   const std::string& path) {
  auto ahead = take_opened_ahead(state);
  if (auto open = already_open(state, path)) return std::move(*open);
  auto read = read_whole(path);
  if (!read) return std::unexpected(std::move(read).error());
  const engine::SharedBytes& file = *read;
  // Without a renderer there is no preview to send; the open itself is the
  // same either way.
  if (!state.services.render_first_page) return open_checked(state, file, Source::kProgressive, path, nullptr);
  std::optional<PreparedOpen> prepared;
  if (ahead && ahead->path == path) {
    // Opened ahead from the same bytes: the same preview, the same parse.
    ahead->ready.wait();
    if (ahead->file && std::ranges::equal(ahead->file->bytes, file.bytes)) prepared = std::move(ahead->prepared);
  }
  if (!prepared) prepared = prepare_open(state.services, runtime, file, &window);
  // The preview's event goes out before the answer (a kept one now), and a
  // preview that failed with an exception is the answer, with no tab
  // installed.
  if (prepared->preview_failure) return std::unexpected(CommandError(*prepared->preview_failure));
  if (prepared->preview) emit_preview(window, *prepared->preview);
  if (!prepared->doc) return std::unexpected(std::move(prepared->doc).error());
  auto info = install_opened(state, std::move(*prepared->doc), path);
  if (info) remember_opened_file(state, info->info.tab_id, path, file.bytes);
  // The viewer shows a file it opened at 100 %, from its first page, and
  // asks for that image only once it has laid out the document's window,
  // which takes longer than drawing the page: drawn now, the image is in
  // the render cache when it is asked for.
  if (info) runtime.pages().post([&state, &runtime] { (void)render_page(state, runtime, 0, kFirstViewDpi); });
  return info;
}

void open_ahead(AppState& state, Runtime& runtime, const std::string& path) {
  if (!state.services.render_first_page) return;
  auto ahead = std::make_shared<OpenedAhead>();
  ahead->owner = &state;
  ahead->path = path;
  auto done = std::make_shared<std::promise<void>>();
  ahead->ready = done->get_future().share();
  {
    std::lock_guard lock(opened_ahead_mutex());
    opened_ahead() = ahead;
  }
  runtime.tasks().post([&state, &runtime, ahead, done] {
    // Whatever happens here, the open that waits for it goes on: it does
    // the work itself when nothing was kept.
    struct Ready {
      std::shared_ptr<std::promise<void>> done;
      ~Ready() { done->set_value(); }
    } ready{done};
    auto read = read_whole(ahead->path);
    if (!read) return;
    ahead->prepared = prepare_open(state.services, runtime, *read, nullptr);
    ahead->file = std::move(*read);
  });
}

CommandResult<std::optional<FileOpenRequest>> get_startup_file(AppState& state) {
  return std::exchange(*state.startup_request->lock(), std::nullopt);
}

}  // namespace parvela::app
