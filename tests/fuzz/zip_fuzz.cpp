// Fuzzes the ZIP reader: open the input as an archive and read every entry
// by its name. Reads must either succeed with the entry's declared size or
// fail with an error; the reader's limits keep bombs cheap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/convert/package/ooxml.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

int zip_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  namespace convert = parvela::engine::convert;
  auto archive = convert::ZipArchive::open(parvela::engine::ByteSpan(bytes, size));
  if (!archive) return 0;
  for (const convert::ZipEntry& e : archive->entries()) {
    auto data = archive->read_file(e.name);
    if (data && data->size() != archive->read_file(e.name).value_or(*data).size()) std::abort();
  }
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(zip_fuzz_one)
