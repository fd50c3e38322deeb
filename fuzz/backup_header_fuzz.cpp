// What an archive's first bytes go through before anything else: magic, length and the header
// JSON under its caps and shape rules, then validation. Whatever is read must write back as a
// header that reads as the same value.
#include <cstdint>
#include <cstdlib>

#include "tamblorix/backup/format.hpp"

using namespace tamblorix::backup::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source({data, size});
  const auto header = read_header(source, kArchiveMagic);
  if (!header) return 0;
  (void)header->validate();
  MemorySink sink;
  const auto written = write_header(sink, kArchiveMagic, *header);
  if (!written || *written != sink.bytes().size()) std::abort();
  MemorySource again(sink.bytes());
  const auto back = read_header(again, kArchiveMagic);
  if (!back || !(*back == *header)) std::abort();
  return 0;
}
