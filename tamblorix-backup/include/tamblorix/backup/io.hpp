#pragma once

// The byte streams the archive format reads and writes: a source and a sink with the file,
// buffered and in-memory forms, and the two loops every caller needs (read exactly n bytes,
// write every byte). Failures are IoFailure values; the file-error mapping (file_error.hpp)
// turns them into DriveError with the caller's context. The sink is also the seam through which
// tests make writes short, interrupted or stuck.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/posix.hpp"

namespace tamblorix::backup::format {

using base::Bytes;
using base::ByteView;

// One failed call: an operating-system error number, or one of the kinds the system raises
// itself (these carry errnum 0). A path holding a NUL byte is refused with EINVAL.
struct IoFailure {
  enum class Own : std::uint8_t {
    kNone,           // errnum says what failed
    kWriteZero,      // a write that accepted nothing
    kUnexpectedEof,  // data that ended too early
  };
  int errnum = 0;
  Own own = Own::kNone;

  [[nodiscard]] static IoFailure from_errno(int errnum) { return {errnum, Own::kNone}; }
  [[nodiscard]] static IoFailure of(Own own) { return {0, own}; }
  [[nodiscard]] static IoFailure from(const base::posix::SysError& error);
  [[nodiscard]] bool is(int number) const { return own == Own::kNone && errnum == number; }

  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

template <class T>
using IoResult = std::expected<T, IoFailure>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to out.size() bytes into out; 0 only at the end of the data (or for an empty out).
  [[nodiscard]] virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes some of `bytes` (possibly fewer than offered, possibly none) and returns how many.
  [[nodiscard]] virtual IoResult<std::size_t> write(ByteView bytes) = 0;
  // Hands on whatever a buffering sink still holds.
  [[nodiscard]] virtual IoResult<void> flush() { return {}; }
};

// Fills `out` from the source, retrying interrupted reads and reads cut short; stops at the end
// of the data and returns how many bytes it placed.
[[nodiscard]] IoResult<std::size_t> read_up_to(ByteSource& source, std::span<std::uint8_t> out);
// read_up_to that fails with kUnexpectedEof when the data ends before `out` is full.
[[nodiscard]] IoResult<void> read_exact(ByteSource& source, std::span<std::uint8_t> out);
// Writes every byte: retries interrupted writes, continues after short ones, and fails with
// kWriteZero when a write makes no progress.
[[nodiscard]] IoResult<void> write_all(ByteSink& sink, ByteView bytes);

// An open file, closed on destruction. Reads and writes go straight to the descriptor; a read
// fills as much of its buffer as the file holds and a write takes every byte or fails.
class File final : public ByteSource, public ByteSink {
 public:
  // Opens for reading, following links.
  [[nodiscard]] static IoResult<File> open_read(const std::filesystem::path& path);
  // Creates (mode 0666 before the umask) or truncates for writing.
  [[nodiscard]] static IoResult<File> create(const std::filesystem::path& path);

  [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] IoResult<std::size_t> write(ByteView bytes) override;
  [[nodiscard]] IoResult<struct stat> status() const;
  // Forces the file's data and metadata to stable storage, retried while interrupted.
  [[nodiscard]] IoResult<void> sync();

 private:
  explicit File(base::posix::Fd fd) : fd_(std::move(fd)) {}
  base::posix::Fd fd_;
};

// A source read through a buffer, so that small field reads do not each cost a system call.
class BufferedSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;
  // `inner` must outlive this source.
  explicit BufferedSource(ByteSource& inner, std::size_t capacity = kDefaultCapacity)
      : inner_(inner), buffer_(capacity) {}

  [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  ByteSource& inner_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A sink that collects small writes and hands them on in pieces of its capacity. A write
// either takes every byte or fails.
class BufferedSink final : public ByteSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;
  // `inner` must outlive this sink.
  explicit BufferedSink(ByteSink& inner, std::size_t capacity = kDefaultCapacity)
      : inner_(inner), capacity_(capacity) {
    buffer_.reserve(capacity);
  }

  [[nodiscard]] IoResult<std::size_t> write(ByteView bytes) override;
  [[nodiscard]] IoResult<void> flush() override;

 private:
  ByteSink& inner_;
  std::size_t capacity_;
  Bytes buffer_;
};

// Reads a byte span the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  ByteView bytes_;
};

// Appends everything to a byte vector.
class MemorySink final : public ByteSink {
 public:
  [[nodiscard]] IoResult<std::size_t> write(ByteView bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] Bytes take() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace tamblorix::backup::format
