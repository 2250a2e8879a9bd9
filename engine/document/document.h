// The engine's in-memory PDF: opening, object access, the page tree and page
// geometry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/document/xref.h"

namespace parvela::engine {

// The engine context (engine/syntax/context.h); named here only, so that
// this header pulls in no locks.
class Context;
Context& default_context();

// The record of the loaded bytes that incremental saving needs; defined by
// the saving module.
struct SourceSnapshot;
struct Bookmark;
struct BookmarkEntry;
struct EncryptOptions;
struct TextBlockSpec;
struct KeptEncryption;

// x0 y0 x1 y1, as written in the file (not normalised).
using PageBox = std::array<double, 4>;

// The default media box: US Letter.
inline constexpr PageBox kDefaultMediaBox{0, 0, 612, 792};
// Reference hops `Document::resolve` makes before it gives up.
inline constexpr int kMaxReferenceHops = 10;
// Page-tree nodes (the page and its ancestors) examined for inherited
// attributes.
inline constexpr int kMaxInheritanceNodes = 64;
// Files up to this size keep their loaded bytes for an unchanged save. The
// writer's layout costs a few dozen bytes an object more than a compact
// file; only in small files does that grow the file noticeably.
inline constexpr std::size_t kKeptLoadedFileBytes = std::size_t{1} << 20;

struct PageGeometry {
  PageBox media_box = kDefaultMediaBox;
  std::optional<PageBox> crop_box;
  std::optional<PageBox> bleed_box;
  std::optional<PageBox> trim_box;
  std::optional<PageBox> art_box;
  double width = 612;
  double height = 792;
  // A multiple of 90, not reduced modulo 360.
  std::int64_t rotate = 0;
  double user_unit = 1.0;

  // `rotate` reduced into 0..359.
  std::int64_t rotation() const;
  double display_width() const;
  double display_height() const;
};

// The /Type /Page objects of a file as loaded: shared by copies of the
// document and by its undo history, since only loading and decrypting set
// them.
class PageObjectList {
 public:
  PageObjectList() = default;
  PageObjectList(std::vector<ObjectId> ids);  // NOLINT: set from a list as loaded
  PageObjectList& operator=(std::vector<ObjectId> ids);

  const std::vector<ObjectId>& ids() const;
  operator const std::vector<ObjectId>&() const { return ids(); }  // NOLINT
  bool empty() const { return ids().empty(); }
  std::size_t size() const { return ids().size(); }
  std::vector<ObjectId>::const_iterator begin() const { return ids().begin(); }
  std::vector<ObjectId>::const_iterator end() const { return ids().end(); }

 private:
  std::shared_ptr<const std::vector<ObjectId>> ids_;
};

struct EditRecord;

struct PageTreeRoot {
  ObjectId id;
  const Object* node = nullptr;
};

class Document {
 public:
  std::string version;
  ObjectMap objects;
  Dictionary trailer;
  ObjectId root;
  std::uint64_t next_object_number = 1;
  std::optional<std::int32_t> permissions;
  std::optional<LinearizationInfo> linearization;
  std::shared_ptr<const SourceSnapshot> source;
  // Encrypted files only: compressed entries whose object streams are still
  // encrypted. The security handler expands them after decrypting
  // (expand_object_streams); until then their members are not in `objects`.
  std::vector<XrefEntry> compressed_entries;
  // The /Type /Page objects as loaded, in file order: the pages of a
  // document whose page tree lists none or plainly too few of them.
  PageObjectList page_objects;
  // The file kept objects in object streams; a full save packs them too,
  // with a cross-reference stream.
  bool object_streams = false;
  // The loader had to rebuild or fill the file's cross-reference data.
  bool repaired = false;
  // The file as loaded, kept for small files that loaded without repair:
  // saving the document unchanged gives these bytes back where the writer's
  // layout would make the file larger (WriteLayout::FullOrLoaded).
  SharedBytes loaded_file;
  // The file the document was opened from, as its streams view it; the
  // document does not keep it alive.
  struct OpenedFile {
    std::weak_ptr<const void> owner;
    ByteSpan bytes;
  };
  OpenedFile opened_file;

  // An error ("The file changed on disk: NAME ...") when the bytes the
  // document reads from its file changed before they could be copied: no
  // render, text or save may use them. Cheap enough for every command.
  Result<void> check_source() const;

  // The opened document holds `context` (see context()).
  static Result<Document> open(ByteSpan bytes, Context& context = default_context());
  // The same without copying the file: the document's streams keep views of
  // `file` until they are read or changed.
  static Result<Document> open(std::shared_ptr<const Bytes> file, Context& context = default_context());
  // The same for bytes kept alive by their own owner, such as a mapped file.
  static Result<Document> open(const SharedBytes& file, Context& context = default_context());
  // Linearized files load through their first-page section and the main
  // section it chains to, unless the file was updated after it was
  // linearized; other files, and those, take the full open.
  static Result<Document> open_fast(ByteSpan bytes, Context& context = default_context());
  static Result<Document> from_structure(LoadedStructure structure);

  // The engine context the document was opened with, the program's unless
  // the opening named another: the caches that reading its fonts and
  // drawing its text fill. Copies of the document share it; it must outlive
  // the document and its copies.
  Context& context() const { return *context_; }
  void set_context(Context& context) { context_ = &context; }

  // Set by decrypt: the owner password, not only the user password, opened
  // the file. Removing encryption or changing permissions asks for it.
  bool owner_authenticated = false;

  // Opened from an encrypted file: the protection that saving writes again.
  // Shared and immutable, so copies of the document and its undo history
  // carry it cheaply.
  std::shared_ptr<const KeptEncryption> kept_encryption;

  // Removes the protection with the user or owner password: decrypts every
  // object in memory (or drops the kept protection of a decrypted document)
  // and keeps P in `permissions`. On failure the document is unchanged.
  Result<void> decrypt(std::string_view password);
  // Encrypts the document in place for saving. On failure it is unchanged.
  Result<void> encrypt(const EncryptOptions& options);

  // Keeps the loaded bytes of signed files for incremental saving.
  void attach_source_snapshot(ByteSpan bytes);
  // Encrypted in the file, or opened from an encrypted file and saved
  // encrypted.
  bool is_protected() const;
  // The signatures of the loaded file that a save would keep valid: their
  // dictionaries are unchanged and the file can grow by an update.
  std::size_t intact_signature_count() const;

  // The stored object, or the process-wide Null.
  const Object& object(ObjectId id) const;
  const Object* object_opt(ObjectId id) const;
  void replace_object(ObjectId id, Object object);
  // Follows references, at most kMaxReferenceHops lookups; a missing object
  // gives Null.
  const Object& resolve(const Object& value) const;
  bool is_encrypted() const;

  Result<PageTreeRoot> pages_root() const;
  // Computed from the tree on every call, so it follows edits.
  std::vector<ObjectId> page_ids() const;
  // The same list without a copy: the cached walk while no edit touched
  // the page tree. A loop over every page takes it once; the list it holds
  // stays as it was when taken, whatever changes later.
  std::shared_ptr<const std::vector<ObjectId>> page_list() const;
  std::size_t page_count() const;
  // The page at `index` in page order, or a PageIndex error; without a
  // copy of the page list.
  Result<ObjectId> page_at(std::size_t index) const;
  Result<void> check_content_access() const;
  Result<PageGeometry> page_geometry(std::size_t index) const;
  // Every page's geometry in page order, from one walk of the tree; use it
  // instead of page_geometry in a loop, which walks the tree per page.
  std::vector<PageGeometry> page_geometries() const;

  std::vector<Bookmark> bookmarks() const;
  Result<void> set_bookmarks(const std::vector<BookmarkEntry>& entries);
  Result<void> clear_bookmarks();
  Result<ObjectId> add_bookmark(BookmarkEntry entry);
  Result<void> merge(const Document& other);
  Result<Document> extract_pages(const std::vector<std::size_t>& indices) const;
  Result<Document> reorder_pages(const std::vector<std::size_t>& order) const;
  Result<std::vector<Document>> split_every(std::size_t pages_per_chunk) const;
  Result<std::pair<Document, Document>> split_at(std::size_t index) const;
  Result<void> insert_pages_from(std::size_t position, const Document& source, const std::vector<std::size_t>& indices);
  Result<void> rotate_page(std::size_t index, std::int64_t angle);
  std::size_t remove_signatures();

  // An empty document: version 1.7, page-tree root 1 0, catalog 2 0.
  static Document new_document();
  // Appends a blank page of `width` x `height` points under the page-tree
  // root.
  Result<ObjectId> add_page(double width, double height);
  // Removes the page from every /Kids that lists it and lowers /Count of
  // each node above it, then drops the page object.
  Result<void> remove_page(std::size_t index);
  // The object the trailer's /Info refers to; null when /Info is not a
  // reference to an existing object.
  const Object* info_dict() const;
  // An entry of the information dictionary as UTF-8 text, when it is a
  // string written there directly.
  std::optional<std::string> info_text(std::string_view key) const;
  std::optional<std::string> info_title() const;
  std::optional<std::string> info_author() const;
  // Sets one entry of the information dictionary (created when needed) to
  // `value`, UTF-8 text; an /Info that is not a dictionary is left alone.
  void set_info(std::string_view key, std::string_view value);

  // The decoded data of a stream object.
  Result<Bytes> stream_data(std::uint64_t id, std::uint16_t gen) const;
  // Replaces a stream's data with plain bytes, dropping the filter entries
  // that no longer describe it.
  Result<void> set_stream_data(std::uint64_t id, std::uint16_t gen, Bytes data);
  // The references of the page's own /Contents; empty when unreadable.
  std::vector<ObjectId> page_content_ids(std::uint64_t id, std::uint16_t gen) const;
  // Adds a content stream after the page's content, which is wrapped in
  // q/Q so the new content starts in the default graphics state.
  Result<void> append_page_content(std::uint64_t id, std::uint16_t gen, ByteSpan content);
  // Writes a block of text in a standard font onto the page.
  Result<void> add_text_block(std::size_t page_index, const TextBlockSpec& spec);
  // One line of black Helvetica with its baseline starting at x, y; a line
  // feed in the text starts another line 1.2 sizes lower.
  Result<void> add_text_line(std::size_t page_index, double x, double y, std::string_view text, double font_size);

  // Starts a record of the document as it is now: restoring it later
  // brings this state back, whatever changed in between. It records while
  // attached (from now on), each object at its first change, so it costs
  // what changes, never a copy of the document.
  std::shared_ptr<EditRecord> begin_record();
  // Stops and resumes recording into `record`; while stopped it keeps what
  // it holds and misses what changes.
  void pause_record(EditRecord& record);
  void resume_record(const std::shared_ptr<EditRecord>& record);
  bool is_recording(const EditRecord& record) const;
  // Brings back the state `record` began with; it must have recorded every
  // change since. What this replaces is recorded by the records still
  // attached. The record is spent.
  void restore(EditRecord& record);
  // An estimate of the memory `record` holds beyond what it shares with
  // this document.
  std::uint64_t record_footprint(const EditRecord& record) const;

  // Damage that page lookups pass over on every call is logged once per
  // document.
  enum class Warning : std::uint8_t { EmptyMediaBox = 1, PagesBesideTree = 2 };
  void warn_once(Warning which, std::string_view text) const;

 private:
  // Every field but `objects` taken from `from` (a Document& or Document&&).
  template <class D>
  void assign_fields(D&& from);

  // The page list as last walked, with what the walk read: it stands while
  // none of the objects changed since is a page-tree node, a reference the
  // tree could not resolve, or a page that is no longer one. An edit of a
  // page's content or annotations leaves it standing, so pages are looked
  // up without a walk of the tree per edit. Copies start without one.
  struct PageCache;
  class PageCacheSlot {
   public:
    PageCacheSlot();
    PageCacheSlot(const PageCacheSlot&);
    PageCacheSlot& operator=(const PageCacheSlot&);
    ~PageCacheSlot();
    PageCache& operator*() const { return *cache_; }

   private:
    std::unique_ptr<PageCache> cache_;
  };
  mutable PageCacheSlot page_cache_;

  Context* context_ = &default_context();

  mutable std::uint8_t warned_ = 0;
};

// A document as a record began: its objects through the journal, and its
// other fields as they were then.
struct EditRecord {
  std::shared_ptr<ObjectJournal> objects = std::make_shared<ObjectJournal>();
  // The fields beside the objects; its own objects stay empty.
  Document fields;
};

// `source`, when given, is where the document's streams keep their data
// (see StreamSource).
Result<Document> load_document(ByteSpan bytes, const StreamSource* source = nullptr);
// A document of the first page alone (load_first_page_structure): its page
// list holds that page, and it fails wherever the full load would repair.
Result<Document> load_first_page_document(ByteSpan bytes, const StreamSource* source = nullptr);
bool looks_linearized(ByteSpan bytes);
// Page 1 of any file without reading the rest (load_first_page_document),
// linearized or not: a linearized file's first-page section chains to its
// main section, so loading through it reads every object. Fails where the
// file needs repair or a password; the full open decides those.
Result<Document> open_first_page(const SharedBytes& file, Context& context = default_context());

// Runs `load` and turns an internal fault that escapes it into an
// InvalidStructure error naming the operation. The document's streams keep
// views of the file and decode within one budget; it holds `context`.
using DocumentLoad = Result<Document> (*)(ByteSpan bytes, const StreamSource* source);
Result<Document> catch_open(std::string_view operation, ByteSpan bytes, DocumentLoad load,
                            Context& context = default_context());
Result<Document> catch_open_file(std::string_view operation, const SharedBytes& file, DocumentLoad load,
                                 Context& context = default_context());
// The text of the exception being handled, or "internal error". Call only
// inside a catch block.
std::string panic_message();

// What a walk of the page tree read beside the pages: its inner nodes, and
// the kids it could not resolve.
struct PageWalkTrace {
  std::vector<ObjectId> nodes;
  std::vector<ObjectId> unresolved;
};
void collect_page_ids(const Document& doc, ObjectId id, const Object& node, std::vector<ObjectId>& out,
                      PageWalkTrace* trace = nullptr);
// The pages when the tree yields none, or fewer than the loaded /Type /Page
// objects that no tree node lists and some other object refers to: every
// page object in file order. None while the tree's own list stands.
std::optional<std::vector<ObjectId>> pages_beside_tree(const Document& doc, const std::vector<ObjectId>& listed);
std::optional<PageBox> lookup_page_box(const Object& node, const Document& doc, std::string_view key);
PageGeometry page_geometry_of(const Object& page, const Document& doc);

// The /MediaBox, /CropBox, /Resources and /Rotate a page takes from the
// /Pages nodes above it (nearest first, its own entries left out), walking
// up to `stop_at` (excluded) or the root: what a page must carry itself
// when it moves to another parent.
Dictionary inherited_page_attributes(const Document& doc, const Object& page,
                                     std::optional<ObjectId> stop_at = std::nullopt);

using Matrix = std::array<double, 6>;
std::optional<Matrix> matrix_invert(const Matrix& m);

}  // namespace parvela::engine
