// Writing the transport JSON of entries and heads.
#include <nlohmann/json.hpp>
#include <string>

#include "journal_detail.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sync::journal {
namespace {

using nlohmann::ordered_json;

// Compact JSON in member order. nlohmann throws for a text that is not UTF-8; that becomes the
// record's serialize error instead of crossing our API.
Result<Bytes> compact(const ordered_json& value, std::string_view failure_code) {
  try {
    const std::string text = value.dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(SyncError::malformed(std::string(failure_code)));
  }
}

}  // namespace

Result<Bytes> SignedEntry::to_transport_json() const {
  namespace m = detail::entry_member;
  ordered_json out = ordered_json::object();
  out[m::kV] = format_version;
  out[m::kDriveId] = drive_id;
  out[m::kDeviceId] = device_id;
  out[m::kSeq] = seq;
  out[m::kOp] = contracts::enums::as_str(operation);
  out[m::kObjectType] = as_str(object_type);
  out[m::kObjectId] = object_id;
  out[m::kCreatedAt] = created_at;
  out[m::kPayload] = crypto::b64::encode(payload);
  out[m::kPayloadHash] = crypto::b64::encode(payload_hash);
  out[m::kParentHash] = crypto::b64::encode(parent_hash);
  out[m::kSignature] = crypto::b64::encode(signature);
  out[m::kEntryHash] = crypto::b64::encode(entry_hash);
  return compact(out, "entry:serialize");
}

Result<Bytes> HeadObject::to_transport_json() const {
  namespace m = detail::head_member;
  ordered_json out = ordered_json::object();
  out[m::kV] = format_version;
  out[m::kDeviceId] = device_id;
  out[m::kLatestSeq] = latest_seq;
  out[m::kLatestEntryHash] = crypto::b64::encode(latest_entry_hash);
  out[m::kSignature] = crypto::b64::encode(signature);
  return compact(out, "head:serialize");
}

}  // namespace tamblorix::sync::journal
