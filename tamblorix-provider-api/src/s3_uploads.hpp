#pragma once

// The sizes of the parts uploaded through one provider object, per multipart upload, so that a
// completion can report the size of the object it made. Memory only: an upload begun by an
// earlier provider object is unknown here and completes with size 0.
//
// Thread use: every member takes the mutex for one step and never across a wait.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tamblorix::provider_api::s3 {

class InFlightUploads {
 public:
  // An upload began: its entry starts empty (replacing one with the same id).
  void begin(const std::string& upload_id);
  // A part was uploaded: its size is recorded (replacing an earlier record of that number),
  // the upload's entry is made when missing.
  void record(const std::string& upload_id, std::uint32_t part_number, std::uint64_t size);
  // The upload is finished: the sum of its recorded sizes (0 when unknown); the entry is gone.
  [[nodiscard]] std::uint64_t take_total(const std::string& upload_id);
  // The upload is gone without a total.
  void forget(const std::string& upload_id);

  [[nodiscard]] bool contains(const std::string& upload_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::map<std::uint32_t, std::uint64_t>> uploads_;
};

}  // namespace tamblorix::provider_api::s3
