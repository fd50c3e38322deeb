// Writes the seed corpus of the invitation_parse fuzz target: real invitations made on a real
// drive, one per shape the reader meets.
//   tamblorix_sharing_corpus_gen fuzz/corpus/invitation_parse
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/sharing/invitation.hpp"
#include "tamblorix/sharing/keys.hpp"

namespace {

using namespace tamblorix;
using contracts::enums::NodeType;
using contracts::ids::NodeId;
using contracts::ids::ShareId;

// One row of the seed table, from which both the grant and the invitation are built; `name`
// becomes the name of the output file. `type` must be the type `node` was created with, because it
// decides how the grant is made as well as what the invitation says about the node.
struct Seed {
  std::string_view name;
  NodeId node;
  NodeType type;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string_view> message;
  bool sender_device;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  // Missing parent folders are created too and an existing folder is accepted, so the tool can run
  // again over an old corpus.
  std::filesystem::create_directories(corpus);
  core::testing::UnlockedDrive drive;
  const auto& session = drive.session();
  const auto signing = crypto::sign::Ed25519KeyPair::generate();
  const auto recipient = crypto::agree::X25519KeyPair::generate().public_bytes();
  // The folder gets a file and a subfolder, so that a subtree grant on it has children to carry.
  const NodeId folder = drive.add_node(drive.root(), NodeType::kFolder, "Photos");
  const NodeId file = drive.add_node(folder, NodeType::kFile, "beach.jpg");
  drive.add_node(folder, NodeType::kFolder, "2026");
  const Seed seeds[] = {
      {"file", file, NodeType::kFile, 1'900'000'000, std::nullopt, true},
      {"folder", folder, NodeType::kFolder, 1'900'000'000, std::nullopt, true},
      {"message", file, NodeType::kFile, 1'900'000'000, "Here are the photos.", true},
      {"no-expiry", folder, NodeType::kFolder, std::nullopt, std::nullopt, true},
      {"no-sender-device", file, NodeType::kFile, 1'900'000'000, std::nullopt, false},
  };
  for (const Seed& seed : seeds) {
    const ShareId share = ShareId::generate();
    // The last argument asks for the whole subtree for folder seeds only. Granting comes first
    // because the message is sealed under the share key it returns. The same `share` id has to go
    // into every step: creation refuses a bundle made for another share.
    auto granted = must(sharing::keys::grant_bundle(session, drive.db(), share, seed.node,
                                                    seed.type == NodeType::kFolder),
                        "granting");
    std::optional<base::Bytes> message;
    if (seed.message) {
      message = must(sharing::invitation::seal_message(granted.share_key, share,
                                                       base::as_bytes(*seed.message)),
                     "sealing the message");
    }
    // The bundle is moved away here, so each pass needs a grant of its own. The creation time
    // 1'800'000'000 lies before the expiry 1'900'000'000 of the table, as an expiry must be later
    // than the creation.
    auto made =
        must(sharing::invitation::create_invitation(
                 session, signing, granted.share_key, std::move(granted.bundle),
                 {.share_id = share,
                  .node_id = seed.node,
                  .node_type = seed.type,
                  .permission = contracts::enums::SharePermission::kViewDownload,
                  .recipient_public_key = base::Bytes(recipient.begin(), recipient.end()),
                  .sealed_recipient_hint = must(sharing::invitation::seal_recipient_hint(
                                                    session, share, base::as_bytes("recipient")),
                                                "sealing the hint"),
                  .sealed_message = std::move(message),
                  .expires_at = seed.expires_at,
                  .created_at = 1'800'000'000,
                  .sender_device = seed.sender_device
                                       ? std::optional(contracts::ids::DeviceId::generate())
                                       : std::nullopt}),
             "creating");
    // The temporary stream is flushed and closed at the end of this statement, and truncation
    // keeps a shorter text from leaving the tail of an older file behind it.
    std::ofstream(corpus / seed.name, std::ios::binary | std::ios::trunc)
        << must(sharing::invitation::to_json(made), "writing");
  }
  return 0;
}
