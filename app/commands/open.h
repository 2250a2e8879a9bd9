// Bringing documents in: from a file, from bytes, with a password, blank, and
// the progressive open that shows a linearized file's first page early.
#pragma once

#include <optional>
#include <string>

#include "app/commands/state.h"
#include "app/runtime.h"

namespace parvela::app {

// What an open gives: the summary of the tab it shows, and whether the
// loader had to rebuild the file's cross-reference data, so that some of
// its content may be missing.
struct OpenedDocument {
  DocInfo info;
  bool repaired = false;
};

// A file that a tab holds already is not opened again: that tab becomes
// active (as switch_tab makes it) and its summary is the answer; the same
// file by another name (a link, another spelling of its folder) counts.
CommandResult<OpenedDocument> open_pdf(AppState& state, const std::string& path);
CommandResult<OpenedDocument> open_pdf_bytes(AppState& state, const engine::Bytes& data);
CommandResult<OpenedDocument> open_pdf_with_password(AppState& state, const std::string& path,
                                                     const std::string& password);
CommandResult<DocInfo> create_new(AppState& state);
// Runs on a task; the preview runs on the blocking pool beside the parse,
// and its event is emitted through `window` before this returns.
CommandResult<OpenedDocument> open_pdf_progressive(AppState& state, Runtime& runtime, Shell& window,
                                                   const std::string& path);
CommandResult<std::optional<FileOpenRequest>> get_startup_file(AppState& state);

// Opens `path` ahead on a task, as the progressive open would, while the
// front end starts: the next progressive open of the same bytes installs
// what was opened and sends the preview that was drawn, instead of doing
// both again. Only the next progressive open takes it, whatever it opens.
void open_ahead(AppState& state, Runtime& runtime, const std::string& path);

// The first-page preview the progressive open sends: page 0 at 150 dpi on
// white, supersampled, as PNG, read through the first-page open of any file
// (an error where the file needs repair). The default renderer of AppState.
engine::Result<PreviewImage> render_first_page_preview(engine::ByteSpan file);

// Decrypts an encrypted document with the empty user password, which files
// protected only by their permissions carry; they then open without asking
// and keep their protection. False when a password is needed (the document
// is left as it was); true for a document that is not encrypted.
bool open_without_asking(engine::Document& doc);

// A new empty document of version 1.7 with one 612 x 792 page.
engine::Result<engine::Document> new_blank_document();

}  // namespace parvela::app
