/*
 * Writes what is shown about a pairing answer, a share invitation and a sharing key as JSON
 * objects. Each function fills a new object through put, so empty optionals leave no key behind.
 */
#include "tamblorix/app/dto_trust.hpp"

#include "dto_write.hpp"

namespace tamblorix::app::dto {

using detail::put;

Json to_json(const PairingPreviewDto& value) {
  // Made as an object from the start: if no member were written, the result would be {} and not
  // null.
  Json j = Json::object();
  put(j, "deviceId", value.device_id);
  put(j, "displayName", value.display_name);
  put(j, "platform", value.platform);
  put(j, "fingerprint", value.fingerprint);
  put(j, "answersOffer", value.answers_offer);
  put(j, "offerProblem", value.offer_problem);
  return j;
}

Json to_json(const InvitationPreviewDto& value) {
  Json j = Json::object();
  put(j, "shareId", value.share_id);
  put(j, "nodeType", value.node_type);
  put(j, "permission", value.permission);
  put(j, "expiresAt", value.expires_at);
  put(j, "senderDevice", value.sender_device);
  put(j, "senderName", value.sender_name);
  put(j, "senderFingerprint", value.sender_fingerprint);
  put(j, "state", value.state);
  return j;
}

Json to_json(const SharingKeyDto& value) {
  Json j = Json::object();
  put(j, "publicKey", value.public_key);
  put(j, "fingerprint", value.fingerprint);
  return j;
}

}  // namespace tamblorix::app::dto
