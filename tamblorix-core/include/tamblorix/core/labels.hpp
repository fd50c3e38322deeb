#pragma once

// Fixed texts of the drive core that enter hashes and associated data. Every audit row ever
// written depends on them: changing one breaks the chain of every existing drive, so each is
// frozen by a golden vector in the tests and its length checked here at compile time.

#include <string_view>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::core::labels {

// The first length-prefixed part of every audit event hash; its length is part of the format.
inline constexpr std::string_view kAuditHashContext = "tamblorix/audit/event/v1";
static_assert(kAuditHashContext.size() == 24, "the audit-hash context label is 24 characters");
static_assert(crypto::labels::is_plain_ascii(kAuditHashContext));

// Purpose label of the associated data of sealed audit details.
inline constexpr std::string_view kAuditDetailsPurpose = "tamblorix/audit/details/v1";
static_assert(kAuditDetailsPurpose.size() == 26,
              "the audit-details purpose label is 26 characters");
static_assert(crypto::labels::is_plain_ascii(kAuditDetailsPurpose));

}  // namespace tamblorix::core::labels
