// Writing PDF: single objects in PDF syntax and the full save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

class Document;

// Appends the object's PDF text, with no white space around it. Streams
// without a filter are Flate-compressed when that makes them shorter, except
// in encrypted documents, whose stream data is already ciphertext: a filter
// added after encryption would be undone before decryption by readers.
void serialize_object(const Object& object, Bytes& out, bool compress_streams = true);
// Appends "ID GEN obj", the object's text and "endobj", as a full save and
// an incremental update write each object.
void append_indirect_object(Bytes& out, ObjectId id, const Object& object, bool compress_streams);
// Appending PDF text straight into an output buffer.
void append_text(Bytes& out, std::string_view text);
void append_decimal(Bytes& out, std::int64_t value);
void append_decimal(Bytes& out, std::uint64_t value);
// Zero-padded to `width` digits, as cross-reference entries are.
void append_padded(Bytes& out, std::uint64_t value, int width);

// Appends a real as the writer spells it (612.0, 0.25, 1000000000000000).
void append_real(double value, Bytes& out);

// The complete file: header, every object, cross-reference section. A
// document loaded from a file with object streams gets object streams again
// (for every object that may go in one) and a cross-reference stream. One
// whose object numbers are mostly unused gets a cross-reference stream too,
// which lists the used numbers alone where a table would give each unused
// one a free entry. Everything else gets one classic table. A
// cross-reference stream raises a header below 1.5 to 1.5.
Bytes write_full(const Document& doc);
// The same handed to `sink` in pieces of about kWriteChunkBytes, so that a
// large file is never whole in memory; the first failure of `sink` ends it.
Result<void> write_full(const Document& doc, const ByteSink& sink);
// The same with object streams (and a cross-reference stream) or without,
// as `object_streams` says, whatever the loaded file had.
Result<void> write_full(const Document& doc, bool object_streams, const ByteSink& sink);
inline constexpr std::size_t kWriteChunkBytes = std::size_t{1} << 20;
// Streams copied as stored from this size on give their pages of a mapped
// file back once written.
inline constexpr std::size_t kReleaseStoredBytes = std::size_t{64} << 10;

// How a save lays the file out.
enum class WriteLayout {
  // Every object written anew.
  Full,
  // A full save, or the loaded bytes themselves where the document is still
  // as it was loaded and the full save would be larger (files kept in
  // `loaded_file`, up to kKeptLoadedFileBytes).
  FullOrLoaded,
  // The loaded bytes with an update after them, or the loaded bytes alone
  // when nothing changed: the layout that keeps signatures valid. A
  // document with no loaded bytes to build on, or one still encrypted in
  // memory, is written in full; so is one whose update cannot be written.
  Incremental,
};

struct WriteOptions {
  WriteLayout layout = WriteLayout::Full;
  // A document that keeps the protection it was opened with is written
  // encrypted with it; without this, as it is in memory (a document still
  // encrypted in memory is written as it is either way).
  bool keep_protection = true;
  // What a full save writes packs objects in object streams, with a
  // cross-reference stream (see write_full); the default options follow the
  // loaded file. A protected document keeps every object on its own.
  bool object_streams = false;
};

// The choice a plain save makes: an incremental update while a signature
// of the loaded file is intact, else a full save that gives an unchanged
// small file back as it was loaded (a protected one is enciphered again
// and never given back as loaded).
WriteOptions default_write_options(const Document& doc);
// The choice for the undo history and stashed tabs, which carry the
// document's protection beside its bytes: never encrypted, and in full for
// a protected document, whose loaded bytes are the encrypted file.
WriteOptions unprotected_write_options(const Document& doc);

// Writes the document into `sink` as `options` say; a full save goes in
// pieces and is never whole in memory. The first failure of `sink` ends it.
Result<void> write(const Document& doc, const WriteOptions& options, const ByteSink& sink);
// The same into one buffer.
Result<Bytes> write(const Document& doc, const WriteOptions& options);

// Object and cross-reference streams and the linearization dictionary of a
// loaded file: the document holds their content otherwise, so saves drop them.
bool is_excluded_from_save(const Object& object);
// The trailer entries a save carries over: Root, Info, ID and Encrypt.
Dictionary copy_trailer_keys(const Dictionary& trailer);

}  // namespace parvela::engine
