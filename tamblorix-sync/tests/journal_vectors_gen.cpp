// Writes the journal's golden vectors and the seed corpus of the journal_verify fuzz target:
//   tamblorix_sync_vectors_gen tamblorix-sync/tests/data/journal fuzz/corpus/journal_verify
// Run it only when the format is meant to change; the tests compare against what it wrote.
// A seed is one selector byte (0: entry, 1: head, as the fuzz target reads it) and the
// transport text of one row of the order table. Rows that need other verification arguments
// than the fuzz target's, and inputs too large to be useful seeds, are left out.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "journal_cases.hpp"
#include "journal_vectors.hpp"

namespace {

constexpr std::size_t kMaxSeedBytes = 4096;

}  // namespace

int main(int argc, char** argv) {
  using namespace tamblorix::sync::testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VECTOR_FOLDER CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path vectors = argv[1];
  const std::filesystem::path corpus = argv[2];
  std::filesystem::create_directories(vectors);
  std::filesystem::create_directories(corpus);
  for (const auto& vector : journal_vectors()) write_vector(vectors, vector);
  for (const auto& row : verify_cases()) {
    if (!row.uses_sample_arguments() || row.input.size() > kMaxSeedBytes) continue;
    std::ofstream out(corpus / row.name, std::ios::binary | std::ios::trunc);
    out.put(row.record == Record::kEntry ? '\0' : '\1');
    out << row.input;
  }
  return 0;
}
