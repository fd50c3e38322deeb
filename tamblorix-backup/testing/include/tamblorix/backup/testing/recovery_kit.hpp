#pragma once

// A reader of recovery packages for tests, doing what the format asks of one: the magic, the
// header, the body key from the passphrase and the header's parameters and salt, the body
// opened under its associated data, then the envelope key from the body's parameters and salt,
// and the envelope opened as a raw-key envelope of the recovery type for the drive.

#include <nlohmann/json.hpp>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::backup::testing {

struct OpenedPackage {
  nlohmann::ordered_json header;
  nlohmann::ordered_json body;
  std::uint32_t header_length = 0;
  std::size_t sealed_body_length = 0;
  base::SecretBytes master_key;
};

// Any failure is internal with a "test:" detail naming the step.
[[nodiscard]] format::Result<OpenedPackage> read_recovery_package(base::ByteView file,
                                                                  std::string_view passphrase);

}  // namespace tamblorix::backup::testing
