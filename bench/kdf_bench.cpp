// Unlock time is what a user waits for: one Argon2id derivation at the application's default
// parameters (131,072 KiB, 3 passes, 4 lanes). Three figures, wall-clock:
//   DeriveKey       our derive_key;
//   ReferenceTool   Debian's argon2 command-line tool (the reference implementation, one thread
//                   per lane) at the same parameters, process start included (a millisecond or
//                   two against hundreds);
//   OneThread       the same derivation forced onto one thread through argon2_ctx.
// DeriveKey should be within 10% of ReferenceTool, and clearly faster than OneThread when two
// or more cores are free: that shows the four lanes really run in parallel.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace {

using namespace tamblorix::crypto;

constexpr std::string_view kPassphrase = "correct horse battery staple";
// 32 bytes, as new envelopes use; printable, because the tool takes its salt as an argument.
constexpr std::string_view kSalt = "tamblorix-benchmark-salt-32bytes";
static_assert(kSalt.size() == kdf::kSaltBytes);
constexpr kdf::KdfParams kParams = kdf::kDefaultParams;

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// Runs the argon2 tool once with the passphrase on its standard input (the tool reads the whole
// of it as the password: no trailing newline); its raw-hex output, or empty on any failure.
std::string run_reference_tool() {
  auto output = tamblorix::base::testing::run_to_end(
      {"argon2", std::string(kSalt), "-id", "-t", std::to_string(kParams.t_cost), "-k",
       std::to_string(kParams.m_cost_kib), "-p", std::to_string(kParams.p_cost), "-l", "32", "-r"},
      kPassphrase);
  if (!output) return {};
  while (!output->empty() && (output->back() == '\n' || output->back() == ' ')) output->pop_back();
  return *output;
}

std::string derive_ours() {
  const auto key = derive_key(kPassphrase, as_bytes(kSalt), kParams);
  return key ? to_hex(key->data(), key->size()) : std::string();
}

std::string derive_one_thread() {
  std::array<std::uint8_t, 32> out{};
  std::string pwd(kPassphrase);
  std::string salt(kSalt);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = out.size();
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = kParams.t_cost;
  ctx.m_cost = kParams.m_cost_kib;
  ctx.lanes = kParams.p_cost;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return {};
  return to_hex(out.data(), out.size());
}

// All three compute the same key; a run whose result differs reports an error instead of a
// figure, so the comparison is always of the same work.
const std::string& expected_key() {
  static const std::string key = derive_ours();
  return key;
}

template <std::string (*Derive)()>
void BM_Derivation(benchmark::State& state) {
  if (expected_key().empty()) {
    state.SkipWithError("derive_key failed");
    return;
  }
  for (auto _ : state) {
    const std::string key = Derive();
    if (key != expected_key()) {
      state.SkipWithError("result differs from derive_key (is the argon2 tool installed?)");
      break;
    }
  }
}

void BM_DeriveKey(benchmark::State& state) { BM_Derivation<derive_ours>(state); }
void BM_ReferenceTool(benchmark::State& state) { BM_Derivation<run_reference_tool>(state); }
void BM_OneThread(benchmark::State& state) { BM_Derivation<derive_one_thread>(state); }

BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ReferenceTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
