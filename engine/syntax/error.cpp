/*
 * Turns an error into its user-facing text with one switch over the kind, which decides what the
 * shared fields mean; the kinds with a fixed sentence ignore `message`.
 */
#include "engine/syntax/error.h"

#include <fmt/format.h>

namespace parvela::engine {

std::string PdfError::display() const {
  switch (kind) {
    // os_error is not printed; a caller that wants the number reads the field.
    case PdfErrorKind::Io: return fmt::format("I/O error: {}", message);
    case PdfErrorKind::Parse: return fmt::format("PDF parse error at byte offset {}: {}", offset, message);
    case PdfErrorKind::InvalidHeader: return "Invalid PDF header: expected %PDF-x.y";
    case PdfErrorKind::XrefCorrupted: return "Cross-reference table is corrupted or missing";
    case PdfErrorKind::ObjectNotFound: return fmt::format("Object not found: {} {} obj", id.id, id.gen);
    case PdfErrorKind::TypeMismatch:
      // `message` holds the expected type here, as type_mismatch() stores it.
      return fmt::format("Invalid object type: expected {}, found {}", message, found);
    case PdfErrorKind::UnsupportedFilter: return fmt::format("Unsupported filter: {}", message);
    case PdfErrorKind::Decompression: return fmt::format("Decompression error: {}", message);
    case PdfErrorKind::PageIndex:
      // The index is shown as it was passed, without shifting: page_index(5, 5) reads "5 (document
      // has 5 pages)".
      return fmt::format("Invalid page index: {} (document has {} pages)", offset, count);
    case PdfErrorKind::Encryption: return fmt::format("Encryption error: {}", message);
    case PdfErrorKind::InvalidPassword: return "Invalid password";
    case PdfErrorKind::UnsupportedEncryption:
      return fmt::format("Unsupported encryption algorithm: {}", message);
    case PdfErrorKind::InvalidStructure: return fmt::format("Invalid or corrupted PDF structure: {}", message);
    case PdfErrorKind::NoPages:
      // The escapes are the UTF-8 bytes of a dash. A hex escape runs on through any hex digits
      // after it, so the space behind the last one matters.
      return "Document has no pages \xE2\x80\x94 the page tree is empty or could not be resolved";
    case PdfErrorKind::Render: return fmt::format("Page {} could not be rendered: {}", offset, message);
    case PdfErrorKind::EncryptedNeedsPassword:
      return "Document is encrypted and requires a password to view content";
    case PdfErrorKind::NotDecrypted:
      return "Document content is encrypted but has not been decrypted \xE2\x80\x94 call decrypt() first";
    case PdfErrorKind::InvalidArgument:
    case PdfErrorKind::Unsupported:
    case PdfErrorKind::LimitExceeded:
    case PdfErrorKind::Malformed:
    case PdfErrorKind::Service:
    case PdfErrorKind::Other: return message;
  }
  // The switch has no default, which lets compilers warn when a new kind lacks a case; a value
  // outside the enumerators ends here.
  return message;
}

}  // namespace parvela::engine
