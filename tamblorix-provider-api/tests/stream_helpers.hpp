#pragma once

// Small helpers shared by the tests of this component: byte buffers from text, and a scripted
// stream source that counts how often it is polled.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"

namespace tamblorix::provider_api::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline SharedBytes shared_of(std::string_view text) {
  return std::make_shared<const Bytes>(bytes_of(text));
}

// Yields its items in order, then the end; records every poll, also those after the end.
class ScriptedSource final : public ByteStreamSource {
 public:
  ScriptedSource(std::vector<Result<SharedBytes>> items, std::shared_ptr<int> polls)
      : items_(std::move(items)), polls_(std::move(polls)) {}

  boost::asio::awaitable<StreamItem> next() override {
    const auto i = static_cast<std::size_t>((*polls_)++);
    if (i >= items_.size()) co_return std::nullopt;
    co_return StreamItem(items_[i]);
  }

 private:
  std::vector<Result<SharedBytes>> items_;
  std::shared_ptr<int> polls_;
};

// A stream of the given chunks (texts) and, when `error` is set, that error after them.
inline ByteStream scripted(std::vector<std::string_view> chunks,
                           std::optional<ProviderError> error = std::nullopt,
                           std::shared_ptr<int> polls = std::make_shared<int>(0)) {
  std::vector<Result<SharedBytes>> items;
  for (std::string_view chunk : chunks) items.emplace_back(shared_of(chunk));
  if (error) items.emplace_back(std::unexpected(*error));
  return ByteStream(std::make_unique<ScriptedSource>(std::move(items), std::move(polls)));
}

// Every item of a stream up to and including its end or first error, as texts; an error is
// written as its debug form and the end as "<end>".
inline std::vector<std::string> drain(ByteStream stream, int extra_polls = 0) {
  return base::runtime::block_on(
      [](ByteStream s, int extra) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (;;) {
          StreamItem item = co_await s.next();
          if (!item) {
            out.push_back("<end>");
          } else if (!*item) {
            out.push_back(item->error().debug_string());
          } else {
            out.push_back(text_of(***item));
            continue;
          }
          if (extra-- == 0) co_return out;
        }
      }(std::move(stream), extra_polls));
}

// Runs a coroutine to completion on the calling (test) thread.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return base::runtime::block_on(std::move(task));
}

}  // namespace tamblorix::provider_api::test
