/*
 * Puts files, memory and buffers behind one read and write interface that reports IoFailure. A
 * source may return fewer bytes than asked, with 0 for the end, and a sink returns how many it
 * took. read_up_to, read_exact and write_all loop over such partial results and retry after EINTR.
 * BufferedSink holds bytes back, so it must be flushed before the file below it is synced.
 */
#include "tamblorix/backup/io.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tamblorix/contracts/try.hpp"

namespace tamblorix::backup::format {
namespace {

// Moves the value across and translates only the error; void has no value to move, hence the two
// branches.
template <class T>
IoResult<T> io(base::posix::SysResult<T>&& result) {
  if (!result) return std::unexpected(IoFailure::from(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

IoFailure IoFailure::from(const base::posix::SysError& error) {
  if (error.cause() == base::posix::SysError::Cause::kWriteZero) return of(Own::kWriteZero);
  // The other cause without a number answers calls that demand a regular file, which no file
  // here is opened with: every remaining failure carries its number.
  return from_errno(error.errnum());
}

// A short count means the source ended and is not an error: asked for 8, a source that gives 5 and
// then 0 yields 5.
IoResult<std::size_t> read_up_to(ByteSource& source, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = source.read(out.subspan(filled));
    if (!got) {
      if (got.error().is(EINTR)) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// An empty span succeeds without touching the source.
IoResult<void> read_exact(ByteSource& source, std::span<std::uint8_t> out) {
  auto filled = read_up_to(source, out);
  if (!filled) return std::unexpected(filled.error());
  if (*filled < out.size()) return std::unexpected(IoFailure::of(IoFailure::Own::kUnexpectedEof));
  return {};
}

IoResult<void> write_all(ByteSink& sink, ByteView bytes) {
  while (!bytes.empty()) {
    auto taken = sink.write(bytes);
    if (!taken) {
      if (taken.error().is(EINTR)) continue;
      return std::unexpected(taken.error());
    }
    // A sink that takes nothing would otherwise keep this loop running forever.
    if (*taken == 0) return std::unexpected(IoFailure::of(IoFailure::Own::kWriteZero));
    // The min keeps subspan within range even if a sink claims more than it was given.
    bytes = bytes.subspan(std::min(*taken, bytes.size()));
  }
  return {};
}

IoResult<File> File::open_read(const std::filesystem::path& path) {
  auto fd = TRY(io(base::posix::open(path, O_RDONLY)));
  return File(std::move(fd));
}

IoResult<File> File::create(const std::filesystem::path& path) {
  // An existing file loses its content at once; the process umask narrows the 0666.
  auto fd = TRY(io(base::posix::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666)));
  return File(std::move(fd));
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> out) {
  return io(base::posix::read_full(fd_, out));
}

IoResult<std::size_t> File::write(ByteView bytes) {
  TRY(io(base::posix::write_all(fd_, bytes)));
  return bytes.size();
}

IoResult<struct stat> File::status() const { return io(base::posix::fstat(fd_)); }

IoResult<void> File::sync() { return io(base::posix::fsync(fd_)); }

IoResult<std::size_t> BufferedSource::read(std::span<std::uint8_t> out) {
  // An empty request must not trigger a refill; the 0 does not mean the end here.
  if (out.empty()) return 0;
  if (begin_ == end_) {
    // A read at least as large as the buffer gains nothing from it.
    if (out.size() >= buffer_.size()) return inner_.read(out);
    auto got = inner_.read(buffer_);
    if (!got) return std::unexpected(got.error());
    begin_ = 0;
    end_ = *got;
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

// With a capacity of 100 and 80 bytes held, 20 more still fit, 30 more flush first and are then
// stored, and 100 or more flush and go straight through.
IoResult<std::size_t> BufferedSink::write(ByteView bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    if (bytes.size() >= capacity_) {
      if (auto done = write_all(inner_, bytes); !done) return std::unexpected(done.error());
      return bytes.size();
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

// The inner sink is flushed even when nothing is held here, so a flush reaches down the whole
// chain.
IoResult<void> BufferedSink::flush() {
  if (!buffer_.empty()) {
    auto done = write_all(inner_, buffer_);
    if (!done) return std::unexpected(done.error());
    buffer_.clear();
  }
  return inner_.flush();
}

IoResult<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size());
  // An empty span may have a null pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(out.data(), bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

}  // namespace tamblorix::backup::format
