/*
 * Checks that ForwardingProvider hands calls to the provider it wraps, and that a subclass can
 * change one call and leave the rest alone. The shared contract runs through a plain forwarder
 * over an in-memory store. A small subclass that alters the key of a put then shows, by looking
 * into the store directly, which calls were changed.
 */
#include "tamblorix/provider_api/testing/forwarding_provider.hpp"

#include <gtest/gtest.h>

#include "provider_contract.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"

namespace tamblorix::provider_api::testing {

// The base of every test decorator changes nothing: the whole contract holds through it.
struct ForwardingTraits : test::ContractTraitsDefaults {
  // More than three pages of three, so continuation tokens have to survive the forwarding too.
  static constexpr std::size_t kPagingObjects = 10;

  ProviderHandle provider() {
    return std::make_shared<ForwardingProvider>(
        std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 3, .chunk_size = 4}));
  }
  ProviderHandle unreachable() {
    // The failure is injected one layer below, so the unreachable report has to travel up through
    // the forwarder.
    auto failing = std::make_shared<FaultInjectingProvider>(std::make_shared<MemoryProvider>());
    failing->add_fault({.operation = Operation::kHealthCheck,
                        .error = ProviderError::unavailable("connection failed talking to x")});
    return std::make_shared<ForwardingProvider>(failing);
  }
};

}  // namespace tamblorix::provider_api::testing

namespace tamblorix::provider_api::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Forwarding, ProviderContract, testing::ForwardingTraits);
}  // namespace tamblorix::provider_api::test

namespace tamblorix::provider_api::testing {
namespace {

// A decorator that overrides one call; the others still reach the wrapped provider.
class RenamingProvider final : public ForwardingProvider {
 public:
  using ForwardingProvider::ForwardingProvider;
  Task<PutResult> put_object(std::string key, ByteStream body, std::optional<std::uint64_t> length,
                             PutOptions options) override {
    // The qualified name calls the base version, which forwards to the wrapped provider; an
    // unqualified call would come back to this override and recurse without end.
    return ForwardingProvider::put_object("renamed/" + key, std::move(body), length, options);
  }
};

TEST(ForwardingProvider, ADecoratorChangesOnlyWhatItOverrides) {
  const auto memory = std::make_shared<MemoryProvider>();
  const auto renaming = std::make_shared<RenamingProvider>(memory);
  EXPECT_EQ(renaming->inner(), memory);
  EXPECT_EQ(renaming->capabilities(), memory->capabilities());

  auto put = base::runtime::block_on(
      renaming->put_object("k", stream_from_bytes(test::bytes_of("bytes")), std::nullopt, {}));
  ASSERT_TRUE(put) << put.error();
  // The store is asked directly: it holds the prefixed key and no plain "k".
  EXPECT_EQ(memory->keys(), std::vector<std::string>{"renamed/k"});
  // Heads are not overridden and add no prefix, so the stored name has to be given in full.
  auto head = base::runtime::block_on(renaming->head_object("renamed/k"));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->size, 5u);
}

}  // namespace
}  // namespace tamblorix::provider_api::testing
