// Commands of pdfprobe that live in files of their own.
#pragma once

#include <string>
#include <string_view>

#include "engine/document/document.h"

// Opens a file for a command: reads it, opens it and decrypts it with the
// --password given (the empty password when none was).
parvela::engine::Result<parvela::engine::Document> probe_open(const char* path);

// A JSON string literal of `s`.
std::string json_string(std::string_view s);

// Prints the engine's error text on stderr and gives the exit status 1.
int probe_fail(const parvela::engine::PdfError& error);

// Writes what a subcommand made to `path` (whole or not at all); an error,
// from making it or from writing, goes to stderr as probe_fail prints it.
int probe_write(const char* path, const parvela::engine::Result<parvela::engine::Bytes>& bytes);

// pdfprobe render FILE PAGE DPI OUT.png
int probe_render(int argc, char** argv);
// pdfprobe first-page FILE DPI OUT.png: page 1 as the opening preview draws it.
int probe_first_page(int argc, char** argv);

// pdfprobe text FILE PAGE
int probe_text(int argc, char** argv);

// pdfprobe image FILE PAGE N OUT.png
int probe_image(int argc, char** argv);

// pdfprobe spans FILE PAGE [--lines|--blocks]
int probe_spans(int argc, char** argv);

// pdfprobe plaintext FILE [PAGE]
int probe_plaintext(int argc, char** argv);

// pdfprobe find FILE PAGE [--redact] QUERY...
int probe_find(int argc, char** argv);

// pdfprobe optimize IN OUT [--dpi N] [--remove-metadata]
int probe_optimize(int argc, char** argv);
// zip ARCHIVE [ENTRY]; import csv|html|rtf IN OUT.pdf
int probe_zip(int argc, char** argv);
int probe_import(int argc, char** argv);
// tables FILE PAGE; export xlsx FILE OUT.xlsx [--first N] [--last N]
int probe_tables(int argc, char** argv);
int probe_export_xlsx(int argc, char** argv);
// import docx|xlsx|text|image IN OUT.pdf; import images IN... OUT.pdf
bool is_document_import(std::string_view kind);
int probe_import_document(int argc, char** argv);

// pdfprobe export docx IN OUT
int probe_export_docx(int argc, char** argv);

// pdfprobe export rtf|txt|md|json|csv|ofd IN OUT [--first N] [--last N]
bool is_text_format_export(std::string_view format);
int probe_export_text_format(int argc, char** argv);
// pdfprobe export html|pptx IN OUT
int probe_export_html_pptx(std::string_view kind, int argc, char** argv);
