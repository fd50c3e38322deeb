// What open_manifest does with a decrypted text: the hardened parse under the manifest's caps,
// the reading of either form, validation and the node and version check. Decryption is left
// out, since a fuzzer cannot get past the tag. Whatever is accepted must be a valid manifest of
// the expected node and version whose canonical JSON reads back to the same manifest, and
// writing that again, whole or entry by entry, must give the same bytes. The readings must
// agree on every input: the reading of the value tree, the reading from the parser's events
// into a list, and the reading that hands each entry over as it is read (which open_manifest
// itself uses, checking entries as they pass and reading them again afterwards) come to the
// same manifest or the same refusal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/format.hpp"
#include "tamblorix/manifest/seal.hpp"

namespace {

using namespace tamblorix::manifest;

// The identifiers of the seed corpus.
const format::NodeId kNode = *format::NodeId::parse("2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d");
const format::VersionId kVersion =
    *format::VersionId::parse("7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d");

// The reading of the value tree: the hardened parse into a tree, then from_json.
error::Result<format::Manifest> read_tree(tamblorix::crypto::ByteView text) {
  const auto parsed = tamblorix::crypto::jsonguard::parse_hardened(text, seal::kJsonLimits);
  if (!parsed) return std::unexpected(error::ManifestError::from_crypto(parsed.error()));
  return format::from_json(*parsed);
}

// The steps of open_manifest after decryption, on the tree: validate, then node and version.
error::Result<format::Manifest> open_tree(tamblorix::crypto::ByteView text) {
  auto read = read_tree(text);
  if (!read) return read;
  if (auto valid = read->validate(); !valid) return std::unexpected(valid.error());
  if (read->node_id != kNode || read->version_id != kVersion) {
    return std::unexpected(error::ManifestError::malformed());
  }
  return read;
}

// The reading that hands the entries over, with them put back into the list.
error::Result<format::Manifest> read_handed_over(tamblorix::crypto::ByteView text) {
  std::vector<format::ChunkEntry> taken;
  auto read = format::parse_json(text, seal::kJsonLimits, [&](format::ChunkEntry&& chunk) {
    taken.push_back(std::move(chunk));
  });
  if (read) {
    if (!read->chunks.empty()) std::abort();
    read->chunks = std::move(taken);
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto streamed = format::parse_json({data, size}, seal::kJsonLimits);
  if (!(streamed == read_tree({data, size}))) std::abort();
  if (!(streamed == read_handed_over({data, size}))) std::abort();
  const auto opened = seal::read_manifest({data, size}, kNode, kVersion);
  if (!(opened == open_tree({data, size}))) std::abort();
  if (!opened) return 0;
  if (!opened->validate()) std::abort();
  if (opened->node_id != kNode || opened->version_id != kVersion) std::abort();
  const auto text = format::to_json(*opened);
  if (!text) std::abort();  // the parser let through only valid UTF-8
  const auto again = seal::read_manifest(tamblorix::crypto::as_bytes(*text), kNode, kVersion);
  if (!again || !(*again == *opened)) std::abort();
  const auto text_again = format::to_json(*again);
  if (!text_again || *text_again != *text) std::abort();
  format::ManifestWriter writer(*opened, 0, 0);
  for (const auto& chunk : opened->chunks) writer.add(chunk);
  const auto written = std::move(writer).finish(0);
  if (!written || std::string(written->begin(), written->end()) != *text) std::abort();
  return 0;
}
