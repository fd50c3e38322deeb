/*
 * Checks the Argon2id key derivation and the JSON form of its parameters. Ranges are tested
 * through check_params without deriving anything, then derive_key is shown to refuse bad input
 * early and to match the reference tool, and the last tests write and read the parameters as JSON.
 * Reading checks only form and type; whether the numbers are acceptable is decided when a key is
 * derived.
 */
#include "tamblorix/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hex.hpp"

namespace tamblorix::crypto::kdf {
namespace {

using testing::to_hex;

// The cheapest accepted parameters: every derivation in the tests runs at these.
constexpr KdfParams kFloor{.m_cost_kib = kMinMemoryKib, .t_cost = 1, .p_cost = 1};
constexpr std::string_view kPassphrase = "correct horse battery staple";
// Seventeen bytes, one above the minimum. The expected outputs further down were made from this
// salt and passphrase, so changing either means running the tool again.
constexpr std::string_view kSalt = "tamblorix-salt-16";

// Shortens the tables. The order is memory in KiB, passes, lanes, as in the "m=, t=, p=" of the
// messages.
KdfParams with(std::uint32_t m, std::uint32_t t, std::uint32_t p) {
  return KdfParams{.m_cost_kib = m, .t_cost = t, .p_cost = p};
}

// Gives nullopt for accepted parameters, so accepted and refused cases fit in one table. A refusal
// of another kind than kKdfParamsRejected fails the test here.
std::optional<std::string> check_message(const KdfParams& params) {
  const auto checked = check_params(params);
  if (checked) return std::nullopt;
  EXPECT_EQ(checked.error().kind(), error::ErrorKind::kKdfParamsRejected);
  return checked.error().text();
}

TEST(Kdf, RangeBoundsAreInclusive) {
  const std::string floor = "parameters below accepted floor (m=";
  const std::string ceiling = "parameters above sanity ceiling";
  // Each limit is tried on both sides: memory from 8192 to 4194304 KiB, passes and lanes from 1 to
  // 64. Floor messages repeat the values given, the ceiling message does not.
  const struct {
    KdfParams params;
    std::optional<std::string> message;
  } cases[] = {
      {with(8191, 1, 1), floor + "8191 KiB, t=1, p=1)"},
      {with(8192, 1, 1), std::nullopt},
      {with(4194304, 64, 64), std::nullopt},
      {with(4194305, 1, 1), ceiling},
      {with(8192, 65, 1), ceiling},
      {with(8192, 1, 65), ceiling},
      {with(8192, 0, 4), floor + "8192 KiB, t=0, p=4)"},
      {with(131072, 3, 0), floor + "131072 KiB, t=3, p=0)"},
      {with(0, 1000, 1000), floor + "0 KiB, t=1000, p=1000)"},  // the floor is checked first
      {kDefaultParams, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_message(c.params), c.message)
        << c.params.m_cost_kib << " " << c.params.t_cost << " " << c.params.p_cost;
  }
}

TEST(Kdf, DeriveKeyRefusesBeforeReservingMemory) {
  // Each of these would reserve up to 4 GiB if Argon2 ran; they must fail at once.
  const Bytes salt16(16, 7);
  // The table below holds views of these two arrays, so they must outlive it.
  const Bytes salt15(15, 7);
  // The parameters are judged before the salt. 4194304 KiB with 64 passes and 64 lanes is within
  // range, so there only the 15-byte salt can stop the call, and it must do so before Argon2
  // starts.
  const struct {
    KdfParams params;
    ByteView salt;
    std::string message;
  } cases[] = {
      {with(4194305, 1, 1), salt16, "parameters above sanity ceiling"},
      {with(4194304, 64, 64), salt15, "salt shorter than 16 bytes"},
      {with(4194304, 1, 1), {}, "salt shorter than 16 bytes"},
      // Below the floor with a short salt reports the floor.
      {with(8191, 1, 1), salt15, "parameters below accepted floor (m=8191 KiB, t=1, p=1)"},
      {with(4194305, 1, 1), salt15, "parameters above sanity ceiling"},
  };
  for (const auto& c : cases) {
    const auto key = derive_key(kPassphrase, c.salt, c.params);
    // Stops the test if a key came back, since error() below needs a failed result.
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), error::CryptoError::kdf_params_rejected(c.message));
  }
}

TEST(Kdf, MatchesTheReferenceTool) {
  // Expected outputs from Debian's argon2 command-line tool (the reference implementation):
  //   printf 'correct horse battery staple' | argon2 tamblorix-salt-16 -id -t 1 -k 8192 -p 1 -l 32
  //   -r printf 'correct horse battery staple' | argon2 tamblorix-salt-16 -id -t 2 -k 8192 -p 4 -l
  //   32 -r
  const auto one_lane = derive_key(kPassphrase, as_bytes(kSalt), kFloor);
  ASSERT_TRUE(one_lane.has_value()) << one_lane.error();
  EXPECT_EQ(to_hex(one_lane->span()),
            "ffe627c4a55ae02c30194aa0571a6b7ef55c75cef7c9f30ec93ec78bf7e56138");
  // Two passes over four lanes, so that the lane and pass settings are shown to reach Argon2 and
  // not just the memory size.
  const auto four_lanes = derive_key(kPassphrase, as_bytes(kSalt), with(8192, 2, 4));
  ASSERT_TRUE(four_lanes.has_value()) << four_lanes.error();
  EXPECT_EQ(to_hex(four_lanes->span()),
            "95acaca0e0bf74cd76aac0883fffecfcd33eed31469d833f905eac3553106904");
}

TEST(Kdf, SixteenByteSaltAndEmptyPassphraseAreAccepted) {
  const Bytes salt(16, 1);
  // Only the salt has a minimum length; an empty passphrase still gives a full key.
  const auto a = derive_key("", salt, kFloor);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->size(), kKeyBytes);
  // The length is given explicitly, because a string_view made from "\0" alone would be empty and
  // equal to the passphrase above.
  const auto b = derive_key(std::string_view("\0", 1), salt, kFloor);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(*a == *b);  // the passphrase is its bytes, NUL included
}

TEST(Kdf, JsonIsCompactInFixedKeyOrder) {
  // Compared as text, so a changed key order or an added blank fails even though it would be the
  // same JSON.
  EXPECT_EQ(to_json(kDefaultParams),
            R"({"algorithm":"argon2id","m_cost_kib":131072,"t_cost":3,"p_cost":4})");
  // Writing does not check the range: a pass count of 0 and the largest 32-bit value come out as
  // they are.
  EXPECT_EQ(to_json(with(4294967295u, 0, 1)),
            R"({"algorithm":"argon2id","m_cost_kib":4294967295,"t_cost":0,"p_cost":1})");
  EXPECT_EQ(from_json(to_json(kDefaultParams)).value(), kDefaultParams);
}

TEST(Kdf, JsonReading) {
  const KdfParams p = with(8192, 2, 3);
  // Objects may list their keys in any order and carry extra ones; the array form goes by position
  // and needs exactly four elements. Numbers must be written as integers, so 8192.0 and 8192e0 are
  // refused although their value is whole. 4294967296 is one more than 32 bits can hold. The
  // algorithm name must match in case too.
  const struct {
    const char* text;
    std::optional<KdfParams> expected;  // nullopt: refused
  } cases[] = {
      {R"({"p_cost":3,"t_cost":2,"m_cost_kib":8192,"algorithm":"argon2id"})", p},
      {R"( {"algorithm":"argon2id","m_cost_kib":8192,"t_cost":2,"p_cost":3,"extra":[{}]} )", p},
      {R"(["argon2id",8192,2,3])", p},
      {R"({"algorithm":"argon2id","m_cost_kib":0,"t_cost":0,"p_cost":4294967295})",
       with(0, 0, 4294967295u)},  // range is derive_key's business
      {R"({"algorithm":"argon2i","m_cost_kib":8192,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"ARGON2ID","m_cost_kib":8192,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":1,"m_cost_kib":8192,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"m_cost_kib":8192,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192,"t_cost":2,"t_cost":2,"p_cost":3})",
       std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":-8192,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192.5,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192.0,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192e0,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":4294967296,"t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":"8192","t_cost":2,"p_cost":3})", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192,"t_cost":2,"p_cost":3} x)", std::nullopt},
      {R"({"algorithm":"argon2id","m_cost_kib":8192,"t_cost":2,"p_cost":3}{})", std::nullopt},
      {R"(["argon2id",8192,2])", std::nullopt},
      {R"(["argon2id",8192,2,3,4])", std::nullopt},
      {R"("argon2id")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = from_json(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      // Only the refusal counts here; the next test looks at the reasons.
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(Kdf, JsonRefusalsSayWhy) {
  // This text also lacks two keys, but the duplicate is found while the JSON is parsed, before the
  // fields are looked up, so the error is of the JSON kind.
  EXPECT_EQ(from_json(R"({"algorithm":"argon2id","t_cost":1,"t_cost":1})").error(),
            error::CryptoError::json_rejected("duplicate object key \"t_cost\""));
  EXPECT_EQ(from_json(R"({"algorithm":"argon2id","t_cost":1,"p_cost":1})").error(),
            error::CryptoError::kdf_params_rejected("missing key \"m_cost_kib\""));
  // Array elements have no names in the text, yet the message names the field that belongs to the
  // position, here the third.
  EXPECT_EQ(from_json(R"(["argon2id",8192,-1,1])").error(),
            error::CryptoError::kdf_params_rejected("t_cost is not an unsigned 32-bit integer"));
}

}  // namespace
}  // namespace tamblorix::crypto::kdf
