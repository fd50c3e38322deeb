/*
 * Converts a sealed value to a JSON object of three base64 strings and back. Decoding checks the
 * shape and the encoding, not the decoded lengths.
 */
#include "tamblorix/crypto/recipient_json.hpp"

#include <string>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::crypto::recipient_json {
namespace {

using error::CryptoError;

// A missing key and a value that is not a string give the same error, which names the key. An
// empty string passes this test and goes on to the decoder.
template <class Json>
error::Result<Bytes> bytes_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::unexpected(
        CryptoError::malformed_encoding(std::string("recipient sealed: ") + key));
  }
  return b64::decode(it->template get_ref<const std::string&>());
}

template <class Json>
error::Result<recipient::RecipientSealed> decode_any(const Json& value) {
  // Without this test, find on an array or null would return end, and the error would blame
  // ephemeral_public instead of the shape.
  if (!value.is_object()) {
    return std::unexpected(CryptoError::malformed_encoding("recipient sealed: not an object"));
  }
  recipient::RecipientSealed sealed;
  sealed.ephemeral_public = TRY(bytes_field(value, "ephemeral_public"));
  sealed.nonce = TRY(bytes_field(value, "nonce"));
  sealed.ciphertext = TRY(bytes_field(value, "ciphertext"));
  return sealed;
}

}  // namespace

nlohmann::ordered_json encode(const recipient::RecipientSealed& sealed) {
  // Keys come out in the order inserted here; decoding looks them up by name, so it accepts any
  // order and ignores extra keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ephemeral_public"] = b64::encode(sealed.ephemeral_public);
  out["nonce"] = b64::encode(sealed.nonce);
  out["ciphertext"] = b64::encode(sealed.ciphertext);
  return out;
}

error::Result<recipient::RecipientSealed> decode(const nlohmann::json& value) {
  return decode_any(value);
}

error::Result<recipient::RecipientSealed> decode(const nlohmann::ordered_json& value) {
  return decode_any(value);
}

}  // namespace tamblorix::crypto::recipient_json
