#pragma once

// The data objects a user sees before trusting someone: what a pasted pairing response claims,
// what a pasted invitation claims and where it stands on this drive, and this device's own
// sharing key to hand to people who want to share with it. The wire rules of dto.hpp hold.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/dto.hpp"

namespace tamblorix::app::dto {

struct PairingPreviewDto {
  contracts::ids::DeviceId device_id{};
  std::string display_name{};
  std::string platform{};
  std::string fingerprint{};  // the grouped form of the device list
  bool answers_offer = false;
  // The code of the offer check the response fails ("pairing:expired" ...); absent when it
  // answers the current offer.
  std::optional<std::string> offer_problem{};
};

// Where a pasted invitation stands on this drive.
enum class InvitationState : std::uint8_t {
  kReady,            // it can be accepted
  kAlreadyAccepted,  // its acceptance is recorded already
  kOwnInvitation,    // this drive made it, for someone else
};

struct InvitationPreviewDto {
  contracts::ids::ShareId share_id{};
  NodeType node_type = NodeType::kFile;
  SharePermission permission = SharePermission::kViewOnly;
  std::optional<std::int64_t> expires_at{};
  std::optional<contracts::ids::DeviceId> sender_device{};
  // Only for a sender that is one of this drive's devices: an invitation carries no name.
  std::optional<std::string> sender_name{};
  std::string sender_fingerprint{};
  InvitationState state = InvitationState::kReady;
};

struct SharingKeyDto {
  std::string public_key{};   // this device's X25519 key, unpadded base64url
  std::string fingerprint{};  // what recipients see as the sender of this device's invitations
};

[[nodiscard]] Json to_json(const PairingPreviewDto& value);
[[nodiscard]] Json to_json(const InvitationPreviewDto& value);
[[nodiscard]] Json to_json(const SharingKeyDto& value);

}  // namespace tamblorix::app::dto

template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::app::dto::InvitationState> {
  static constexpr std::string_view kName = "InvitationState";
  static constexpr std::array<std::string_view, 3> kTexts = {"ready", "already_accepted",
                                                             "own_invitation"};
};
