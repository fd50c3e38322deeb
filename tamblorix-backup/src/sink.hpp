#pragma once

// A sink straight onto an open file descriptor with one write per call, through the file system
// seam, so that a short write is seen as one and a test can fail or shorten each write at `point`.

#include <string_view>

#include "tamblorix/backup/io.hpp"
#include "tamblorix/base/fs.hpp"

namespace tamblorix::backup::format {

class FdSink final : public ByteSink {
 public:
  // `fs` and `fd` must outlive the sink.
  FdSink(base::fs::Fs& fs, const base::posix::Fd& fd, std::string_view point)
      : fs_(fs), fd_(fd), point_(point) {}

  [[nodiscard]] IoResult<std::size_t> write(ByteView bytes) override {
    auto done = fs_.write(point_, fd_, bytes);
    if (!done) return std::unexpected(IoFailure::from(done.error()));
    return *done;
  }

 private:
  base::fs::Fs& fs_;
  const base::posix::Fd& fd_;
  std::string_view point_;
};

}  // namespace tamblorix::backup::format
