// The tables of a document's pages as comma-separated values: the cells the
// table detection finds on each page become the page's records, and pages
// are parted by two empty records. Fields are quoted only when they hold a
// comma, a quote or a line break; no header, no byte-order mark, UTF-8.
#pragma once

#include <string>
#include <vector>

#include "engine/convert/layout/tables.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

// The options' page range picks the pages; the distances and the
// ruled-table flag go to the detection, which always sees one page at a
// time. A page whose runs cannot be read fails the export with its error.
//
// Cell texts are written as they are, also when they start with "=", "+",
// "-" or "@": prefixing them would change values such as "-5" for every
// reader that does not run formulas.
Result<std::string> pdf_to_csv(const Document& document, const TableExportOptions& options);

namespace csv {

// The records of one page: a grid as wide and tall as the largest column
// and row, empty fields where no cell landed; a later cell at the same
// place replaces an earlier one.
std::string write_tables(const std::vector<TableCell>& cells);

}  // namespace csv
}  // namespace parvela::engine::convert
