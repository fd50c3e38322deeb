#pragma once

// A sink straight onto an open file descriptor with one write(2) per call, so a short write is
// seen as one; the fault seam can fail or shorten each write at `point`.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "fault.hpp"
#include "tamblorix/backup/io.hpp"

namespace tamblorix::backup::format {

class FdSink final : public ByteSink {
 public:
  FdSink(const base::posix::Fd& fd, std::string_view point) : fd_(fd), point_(point) {}

  [[nodiscard]] IoResult<std::size_t> write(ByteView bytes) override {
    if (const int errnum = fault::at(point_); errnum != 0) {
      return std::unexpected(IoFailure::from_errno(errnum));
    }
    const std::size_t n = std::min(bytes.size(), fault::write_cap(point_, bytes.size()));
    if (n == 0 && !bytes.empty()) return 0;
    const ssize_t done = ::write(fd_.get(), bytes.data(), n);
    if (done < 0) return std::unexpected(IoFailure::from_errno(errno));
    return static_cast<std::size_t>(done);
  }

 private:
  const base::posix::Fd& fd_;
  std::string_view point_;
};

}  // namespace tamblorix::backup::format
