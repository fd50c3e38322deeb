// Sealing and content hashing of one 4 MiB chunk through our layer, each next to the raw
// library call on the same buffer: the layer should cost no more than its allocation of the
// result, and BLAKE3 should run at its SIMD speed.
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <sodium.h>

#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace {

using namespace tamblorix::crypto;

constexpr std::size_t kChunk = 4 << 20;
// Divides kChunk evenly (4,194,304 / 65,536 = 64 slices), so the loops that step by it stay inside
// the buffer without a shorter last slice.
constexpr std::size_t kSlice = 64 << 10;

// Members are initialised in declaration order and sealed is computed from the four before it, so
// it has to stay last.
struct Fixture {
  Bytes key = rng::random_bytes(aead::kKeyBytes);
  aead::Nonce nonce = rng::random_array<aead::kNonceBytes>();
  aad::Aad aad =
      aad::Aad("chunk").field("drive", "1d9f3c1e-6a57-4f0e-9c1a-0b8e2f4d5a61").field("chunk", "0");
  Bytes plaintext = rng::random_bytes(kChunk);
  Bytes sealed = aead::seal_with_nonce(key, aad, plaintext, nonce).value().to_bytes();
};

// Built on the first call and shared from then on. Callers fetch it before their timed loop, which
// keeps random generation and the initial sealing out of the figures.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_SealOurs(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The result is created and destroyed in each pass, so its allocation is part of the time.
    // Repeating one nonce under one key is acceptable only because this data is thrown away.
    auto sealed = aead::seal_with_nonce(f.key, f.aad, f.plaintext, f.nonce);
    benchmark::DoNotOptimize(sealed->bytes().data());
  }
  // Counts plaintext alone, without nonce or tag, so that the layer's rate and the raw call's rate
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_SealOurs);

void BM_SealRawLibsodium(benchmark::State& state) {
  const Fixture& f = fixture();
  // Allocated once, outside the loop, so the raw figure holds no allocation. The extra room is for
  // the tag, which libsodium appends to the ciphertext; the nonce is not stored here.
  Bytes out(kChunk + aead::kTagBytes);
  const ByteView ad = f.aad.bytes();
  for (auto _ : state) {
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, f.plaintext.data(), kChunk,
                                               ad.data(), ad.size(), nullptr, f.nonce.data(),
                                               f.key.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_SealRawLibsodium);

void BM_OpenOurs(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto opened = aead::open_bytes(f.key, f.aad, f.sealed);
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_OpenOurs);

void BM_OpenRawLibsodium(benchmark::State& state) {
  const Fixture& f = fixture();
  Bytes out(kChunk);
  const ByteView ad = f.aad.bytes();
  for (auto _ : state) {
    unsigned long long written = 0;
    // The sealed buffer starts with the nonce, followed by ciphertext and tag. The input therefore
    // begins kNonceBytes in, while the start of the same buffer is passed as the nonce.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        out.data(), &written, nullptr, f.sealed.data() + aead::kNonceBytes,
        f.sealed.size() - aead::kNonceBytes, ad.data(), ad.size(), f.sealed.data(), f.key.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_OpenRawLibsodium);

// Fed in 64 KiB slices, as the import feeds the hasher while a file streams in.
void BM_Blake3StreamingOurs(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // A hasher accumulates what it is fed, so each pass needs a new one to hash the same 4 MiB
    // again.
    blake3::StreamingHasher hasher;
    for (std::size_t at = 0; at < kChunk; at += kSlice) {
      hasher.update(ByteView(f.plaintext).subspan(at, kSlice));
    }
    benchmark::DoNotOptimize(hasher.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Blake3StreamingOurs);

void BM_Blake3StreamingRawC(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (std::size_t at = 0; at < kChunk; at += kSlice) {
      blake3_hasher_update(&hasher, f.plaintext.data() + at, kSlice);
    }
    std::uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Blake3StreamingRawC);

void BM_Blake3KeyedOurs(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Hashes the whole chunk in one call, unlike the sliced benchmarks above. BLAKE3's keyed mode
    // takes a 32-byte key, which the cipher key also satisfies.
    benchmark::DoNotOptimize(blake3::blake3_keyed_hash(f.key, f.plaintext).value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Blake3KeyedOurs);

}  // namespace
