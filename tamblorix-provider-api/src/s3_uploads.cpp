/*
 * Keeps, per upload id, a map from part number to size, from which a finished upload's total is
 * summed. Entries appear through begin or record and go through take_total or forget; one mutex
 * guards them all.
 */
#include "s3_uploads.hpp"

namespace tamblorix::provider_api::s3 {

void InFlightUploads::begin(const std::string& upload_id) {
  const std::lock_guard lock(mutex_);
  uploads_[upload_id].clear();
}

void InFlightUploads::record(const std::string& upload_id, std::uint32_t part_number,
                             std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  // Assigning by part number keeps the total right after a repeat: parts of 5 and 3 bytes, the
  // second sent again with 4, add up to 9.
  uploads_[upload_id][part_number] = size;
}

std::uint64_t InFlightUploads::take_total(const std::string& upload_id) {
  const std::lock_guard lock(mutex_);
  const auto found = uploads_.find(upload_id);
  if (found == uploads_.end()) return 0;
  std::uint64_t total = 0;
  for (const auto& [number, size] : found->second) total += size;
  // Summing and erasing happen under one lock, so no record can slip in between and be lost
  // uncounted.
  uploads_.erase(found);
  return total;
}

void InFlightUploads::forget(const std::string& upload_id) {
  const std::lock_guard lock(mutex_);
  // Erasing an unknown id does nothing, so callers needn't check first.
  uploads_.erase(upload_id);
}

bool InFlightUploads::contains(const std::string& upload_id) const {
  // The answer holds only while the lock does; another thread may change it right after.
  const std::lock_guard lock(mutex_);
  return uploads_.contains(upload_id);
}

}  // namespace tamblorix::provider_api::s3
