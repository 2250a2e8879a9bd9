// Reading the content of pages: the decoded bytes behind a page's /Contents.
#pragma once

#include "engine/object.h"

namespace parvela::engine {

class Document;

namespace content {

// A stream's data through its whole filter chain. Filter names and
// parameters may be references. Never fails: a chain that cannot be
// decoded gives empty bytes, which callers read as empty content.
Bytes decode_stream_data(const Document& document, const Stream& stream);

// The decoded content of a /Contents value (a stream, an array of streams,
// or a reference to either), array elements each followed by a line feed.
// Never fails: anything unreadable contributes nothing.
Bytes page_content_bytes(const Document& document, const Object& contents);

}  // namespace content
}  // namespace parvela::engine
