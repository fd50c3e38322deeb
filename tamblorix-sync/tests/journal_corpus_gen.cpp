// Writes the seed corpus of the journal_verify fuzz target from the order table:
//   tamblorix_sync_corpus_gen fuzz/corpus/journal_verify
// A seed is one selector byte (0: entry, 1: head, as the fuzz target reads it) and the transport
// text of one row. Rows that need other verification arguments than the fuzz target's (the
// sample drive, key and parent), and inputs too large to be useful seeds, are left out.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "journal_cases.hpp"

namespace {

constexpr std::size_t kMaxSeedBytes = 4096;

}  // namespace

int main(int argc, char** argv) {
  using namespace tamblorix::sync::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::filesystem::create_directories(corpus);
  for (const auto& row : verify_cases()) {
    if (!row.uses_sample_arguments() || row.input.size() > kMaxSeedBytes) continue;
    std::ofstream out(corpus / row.name, std::ios::binary | std::ios::trunc);
    out.put(row.record == Record::kEntry ? '\0' : '\1');
    out << row.input;
  }
  return 0;
}
