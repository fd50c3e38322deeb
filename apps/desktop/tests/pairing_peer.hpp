/*
 * Plays the joining device in pairing tests: it makes a device id and two key pairs, then writes a
 * response whose signature matches its own fields. The accessors copy the public keys into owned
 * byte strings, and `response` uses those copies both as signed parts and as the encoded members.
 * The signature covers raw key and nonce bytes, while the JSON carries them in base64. The members
 * are public and mutable, so a caller can put fixed keys in place before asking for a response.
 */
#pragma once

// The joining device's side of pairing, which the application itself never runs: its own keys
// and the signed response it sends to the admitting device.

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "tamblorix/app/labels.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/sign.hpp"

namespace tamblorix::app::testing {

struct Joiner {
  contracts::ids::DeviceId device = contracts::ids::DeviceId::generate();
  crypto::sign::Ed25519KeyPair signing = crypto::sign::Ed25519KeyPair::generate();
  crypto::agree::X25519KeyPair exchange = crypto::agree::X25519KeyPair::generate();

  [[nodiscard]] base::Bytes signing_pub() const {
    return {signing.public_bytes().begin(), signing.public_bytes().end()};
  }
  [[nodiscard]] base::Bytes exchange_pub() const {
    const auto key = exchange.public_bytes();
    return {key.begin(), key.end()};
  }

  // A response signed over exactly these values.
  [[nodiscard]] nlohmann::ordered_json response(const std::string& drive, base::ByteView nonce,
                                                const std::string& name = "Laptop",
                                                const std::string& platform = "linux") const {
    // The parts below are views, so these texts and keys need names that live until signing is
    // done.
    const std::string device_text = device.to_string();
    const auto signing_key = signing_pub();
    const auto exchange_key = exchange_pub();
    const std::array<base::ByteView, 7> parts = {
        base::as_bytes(drive), base::as_bytes(device_text), base::as_bytes(name),
        base::as_bytes(platform), signing_key, exchange_key, nonce};
    const auto signature = signing.sign(pairing::transcript(labels::kPairingResponseLabel, parts));
    nlohmann::ordered_json out;
    out["v"] = 1;
    out["driveId"] = drive;
    out["deviceId"] = device_text;
    out["displayName"] = name;
    out["platform"] = platform;
    out["signingPub"] = crypto::b64::encode(signing_key);
    out["exchangePub"] = crypto::b64::encode(exchange_key);
    out["nonce"] = crypto::b64::encode(nonce);
    out["signature"] = crypto::b64::encode(signature);
    return out;
  }
};

}  // namespace tamblorix::app::testing
