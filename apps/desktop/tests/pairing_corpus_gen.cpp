// Writes the seed corpora of the pairing_response and pairing_transport fuzz targets: texts made
// for the sample offer of pairing_sample.hpp, one per shape the readers meet.
//   tamblorix_app_pairing_corpus_gen fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "pairing_sample.hpp"

namespace {

using namespace tamblorix::app;
namespace sample = testing::pairing_sample;
using nlohmann::ordered_json;

// Builds one valid response and one valid transport from the fixed sample values, then derives the
// other seeds from them or from further calls with changed arguments. main writes the response
// seeds first, so they are already on disk if building the transport fails and it returns 1.
// Missing folders are created on the way, and files of the same name are overwritten.
void write(const std::filesystem::path& folder, std::string_view name, const std::string& text) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << text;
}

// The same values as an array, in the members' order.
std::string as_array(const ordered_json& object) {
  // The order is the one in which the members were inserted, which ordered_json keeps where plain
  // json would sort by key. So {"b":1,"a":2} becomes [1,2]. Nested objects stay objects.
  ordered_json array = ordered_json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  return array.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const auto peer = sample::joiner();
  const std::string drive(sample::kDriveText);

  const auto responses = corpus / "pairing_response";
  const auto valid = peer.response(drive, sample::nonce());
  write(responses, "valid.json", valid.dump());
  write(responses, "valid_array.json", as_array(valid));
  write(responses, "valid_spaced.json", valid.dump(2) + "\n\t \r\n");
  write(responses, "longest_labels.json",
        peer.response(drive, sample::nonce(), std::string(128, 'n'), std::string(64, 'p')).dump());
  // Sixteen bytes of value 1 replace the sample nonce. The peer makes this response itself, so it
  // differs from tampered.json, where a member is edited afterwards.
  write(responses, "other_offer.json", peer.response(drive, tamblorix::base::Bytes(16, 1)).dump());
  write(responses, "other_drive.json",
        peer.response("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", sample::nonce()).dump());
  auto tampered = valid;
  tampered["displayName"] = "Victim's phone";
  write(responses, "tampered.json", tampered.dump());

  const auto transports = corpus / "pairing_transport";
  // Filled in directly from the peer's keys, without passing a response through verification.
  const pairing::VerifiedJoiner joined{.display_name = "Laptop",
                                       .platform = "linux",
                                       .signing_pub = peer.signing_pub(),
                                       .exchange_pub = peer.exchange_pub(),
                                       .device_id = peer.device};
  const auto transport =
      pairing::build_transport(sample::drive(), sample::admitter(), joined, sample::master_key(),
                               sample::admitter_signing(), sample::nonce(), sample::kExpiresAt);
  if (!transport) {
    std::fprintf(stderr, "the sample transport could not be built\n");
    return 1;
  }
  // Parsed as ordered_json so that as_array sees the members in the order of the text.
  const auto object = ordered_json::parse(*transport);
  write(transports, "valid.json", *transport);
  write(transports, "valid_array.json", as_array(object));
  auto sealed_as_array = object;
  // Here just the inner object becomes an array while the outer one keeps its names. as_array
  // returns text, which must be parsed again or it would be stored as a string.
  sealed_as_array["wrappedMaster"] = ordered_json::parse(as_array(object["wrappedMaster"]));
  write(transports, "sealed_as_array.json", sealed_as_array.dump());
  auto other_joiner = object;
  // Replaced after the transport was built, so the other members still belong to the original
  // joiner.
  other_joiner["joinerDeviceId"] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  write(transports, "other_joiner.json", other_joiner.dump());
  std::printf("seeds written under %s\n", corpus.c_str());
  return 0;
}
