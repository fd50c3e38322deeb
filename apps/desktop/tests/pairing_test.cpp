// The pairing messages and the protocol steps on their own, without an application state.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <set>

#include "pairing_peer.hpp"
#include "tamblorix/app/labels.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::app::pairing {
namespace {

using nlohmann::ordered_json;
using testing::Joiner;

// The moment at which the checks take place unless a test passes another. Being fixed, it lets
// expiry be tested to the second without a real clock.
constexpr std::int64_t kNow = 1'700'000'000;

std::string detail(const error::CmdError& e) { return std::string(e.detail()); }

// Folds a result into one string, so that a single comparison covers both ways a call can end:
// where a code is expected, an unexpected success shows up as "ok" in the failure message.
template <class T>
std::string outcome(const CmdResult<T>& result) {
  return result ? "ok" : detail(result.error());
}

// --- Encodings ---

TEST(PairingTranscript, LengthPrefixesEveryPartBigEndian) {
  // An empty part still adds its four zero bytes. With a length before the label and each part,
  // bytes cannot move from one part to the next unnoticed: "ab" then "" encodes differently from
  // "a" then "b".
  const base::Bytes empty;
  const base::Bytes two = {0xAA, 0xBB};
  const std::array<base::ByteView, 2> parts = {two, empty};
  EXPECT_EQ(transcript("L", parts),
            (base::Bytes{0, 0, 0, 1, 'L', 0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0}));
}

// A response is read as an object of its nine members in any order or as an array of the nine
// values in declared order, and nothing else.
TEST(PairingResponseReader, AcceptsOnlyTheExactForm) {
  // One-letter values are enough here, because the reader checks only names, types and counts.
  // Whether "d" is an id or "s" is a key is left to `verify_response`.
  const std::string good =
      R"({"v":1,"driveId":"d","deviceId":"e","displayName":"n","platform":"p",)"
      R"("signingPub":"s","exchangePub":"x","nonce":"o","signature":"g"})";
  const auto read = read_response(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->display_name, "n");
  EXPECT_EQ(read->signature, "g");

  const auto array = read_response(R"([1,"d","e","n","p","s","x","o","g"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->drive_id, read->drive_id);
  EXPECT_EQ(array->nonce, read->nonce);
  EXPECT_TRUE(read_response(R"({"signature":"g","nonce":"o","exchangePub":"x","signingPub":"s",)"
                            R"("platform":"p","displayName":"n","deviceId":"e","driveId":"d","v":1})"));
  // Blanks after the value are allowed; the refused list below shows that any other trailing text,
  // even a second JSON value, is not.
  EXPECT_TRUE(read_response(good + " \t\r\n"));

  // Swaps the first occurrence of a fragment in the good text. The fragment must be present:
  // otherwise `find` gives npos and `replace` throws.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The version must be written as an integer, so 1.0 and 1e0 are refused although they equal 1.
  // Values such as 70000 and -1 count as malformed too, whereas 2 is read and only later refused
  // with the version code. A repeated member is refused rather than letting the last one win.
  const std::vector<std::string> refused = {
      with(R"("v":1)", R"("v":1,"comment":"hi")"),
      with(R"("v":1,)", ""),
      with(R"("v":1)", R"("v":1,"v":1)"),
      with(R"("v":1)", R"("v":1.0)"),
      with(R"("v":1)", R"("v":1e0)"),
      with(R"("v":1)", R"("v":70000)"),
      with(R"("v":1)", R"("v":-1)"),
      with(R"("v":1)", R"("v":"1")"),
      with(R"("platform":"p")", R"("platform":7)"),
      with(R"("platform":"p")", R"("platform":null)"),
      good + "{}",
      good + "x",
      R"([1,"d","e","n","p","s","x","o"])",
      R"([1,"d","e","n","p","s","x","o","g","h"])",
      R"("text")",
      "",
  };
  for (const auto& text : refused) {
    EXPECT_EQ(outcome(read_response(text)), "pairing:payload_malformed") << text;
  }
}

// Takes the offer as text first, for its order and lengths, and then as fields, whose signed bytes
// are rebuilt here independently of `build_offer`.
TEST(PairingOfferWriter, WritesTheMembersInOrderWithExactLengths) {
  const auto signing = crypto::sign::Ed25519KeyPair::generate();
  const auto exchange = crypto::agree::X25519KeyPair::generate().public_bytes();
  const auto drive = DriveId::generate();
  const auto device = DeviceId::generate();
  const auto built = build_offer(drive, device, signing, exchange, kNow);
  const auto text = write_offer(built.offer);
  ASSERT_TRUE(text);
  const auto json = ordered_json::parse(*text);
  // The ordered JSON type keeps members as they were read, so writing the parsed value again gives
  // the same text only if the original had no extra blanks.
  EXPECT_EQ(json.dump(), *text);  // compact
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "driveId", "deviceId", "signingPub",
                                            "exchangePub", "ephemeralPub", "nonce", "expiresAt",
                                            "signature"}));
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(json["driveId"], drive.to_string());
  EXPECT_EQ(json["expiresAt"], kNow + 300);
  // Base64 without padding carries six bits a character: a 32-byte key is 256 bits and takes 43
  // characters, the 16-byte nonce takes 22 and the 64-byte signature 86.
  for (const auto* key : {"signingPub", "exchangePub", "ephemeralPub"}) {
    EXPECT_EQ(json[key].get<std::string>().size(), 43u) << key;
  }
  EXPECT_EQ(json["nonce"].get<std::string>().size(), 22u);
  EXPECT_EQ(json["signature"].get<std::string>().size(), 86u);

  // The signature covers the offer's fields and the phrase is that of the same bytes; the
  // challenge keeps the nonce and the secret of the published ephemeral key.
  const auto expiry = std::array<std::uint8_t, 8>{0, 0, 0, 0, 0x65, 0x53, 0xF2, 0x2C};
  const std::string drive_text = drive.to_string();
  const std::string device_text = device.to_string();
  // The order is part of the signed format. The expiry goes in as eight big-endian bytes, not as
  // decimal text: kNow + 300 is 1,700,000,300, or 0x6553F22C.
  const std::array<base::ByteView, 7> parts = {
      base::as_bytes(drive_text), base::as_bytes(device_text), built.offer.signing_pub,
      built.offer.exchange_pub, built.offer.ephemeral_pub, built.offer.nonce, expiry};
  const auto signed_bytes = transcript(labels::kPairingOfferLabel, parts);
  EXPECT_TRUE(crypto::sign::ed25519_verify(signing.public_bytes(), signed_bytes,
                                           built.offer.signature));
  EXPECT_EQ(built.phrase, phrase_for(signed_bytes));
  EXPECT_EQ(built.challenge.nonce, built.offer.nonce);
  EXPECT_EQ(built.challenge.expires_at, kNow + 300);
  // Deriving the public key again from the kept secret shows that the challenge can later answer
  // for the key that the offer published.
  const auto ephemeral =
      crypto::agree::X25519KeyPair::from_secret(built.challenge.ephemeral_secret.span());
  ASSERT_TRUE(ephemeral);
  const auto ephemeral_pub = ephemeral->public_bytes();
  EXPECT_EQ(base::Bytes(ephemeral_pub.begin(), ephemeral_pub.end()), built.offer.ephemeral_pub);
}

// Freezes the word list and the choice of digest bytes, which every device must share: the
// digest was computed apart from this code, with b3sum over the text "pairing phrase".
TEST(PairingPhrase, GoldenVector) {
  EXPECT_EQ(phrase_for(base::as_bytes("pairing phrase")), "grape-dune-violet-bead-crow-kiwi");
}

// Freezes the transport's associated data: its label and field keys are shared by every device.
TEST(PairingTransportAad, GoldenText) {
  // Sixteen 0xFF bytes are 128 one bits. They fill 21 characters of value 63, which is "_" in the
  // URL-safe alphabet, and leave two ones followed by four zero bits: value 48, "w". The text thus
  // also fixes the alphabet and the lack of padding.
  const base::Bytes nonce(16, 0xFF);
  EXPECT_EQ(transport_aad("d", "a", "j", nonce).text(),
            "tamblorix/aad/v1.0|tamblorix/pairing/transport-seal/v1|drive=d|admitter=a|joiner=j|"
            "nonce=_____________________w");
}

TEST(PairingPhrase, IsSixDistinctListWordsChosenByTheDigest) {
  const std::regex shape("[a-z]+(-[a-z]+){5}");
  std::set<std::string> phrases;
  // Each input is i bytes of value i, so the lengths run from 0 to 19 and the empty input is
  // covered. The inputs are fixed, so the count of different phrases below cannot vary between
  // runs.
  for (std::uint8_t i = 0; i < 20; ++i) {
    const base::Bytes input(i, i);
    const auto phrase = phrase_for(input);
    EXPECT_TRUE(std::regex_match(phrase, shape)) << phrase;
    EXPECT_EQ(phrase, phrase_for(input));
    phrases.insert(phrase);
  }
  EXPECT_EQ(phrases.size(), 20u);
}

// --- Responses ---

class ResponseCheck : public ::testing::Test {
 protected:
  // Checks a payload against the fixture's open offer and drive, so that a test varies only the
  // text and the time.
  CmdResult<VerifiedJoiner> verify(const std::string& payload, std::int64_t now = kNow) {
    return verify_response(payload, challenge_, drive_, now);
  }
  // Gives a response that is validly signed for this offer. Tests that need a fault either alter
  // the JSON afterwards, which leaves the signature stale, or pass values that are themselves
  // signed.
  ordered_json response(const std::string& name = "Laptop", const std::string& platform = "linux") {
    return joiner_.response(drive_.to_string(), challenge_.nonce, name, platform);
  }

  // The test framework builds a new fixture for each test, so the ids, keys and nonce are fresh
  // each time and nothing carries over.
  DriveId drive_ = DriveId::generate();
  Joiner joiner_;
  PairingChallenge challenge_{.nonce = crypto::rng::random_bytes(16),
                              .expires_at = kNow + 300,
                              .ephemeral_secret = crypto::rng::random_secret(32)};
};

// The limits are inclusive: a name of 128 bytes and a platform of 64 bytes still pass. One byte
// more of either is refused here or in the next test.
TEST_F(ResponseCheck, AcceptsASignedResponseAtTheLimits) {
  const auto verified = verify(response(std::string(128, 'n'), std::string(64, 'p')).dump());
  ASSERT_TRUE(verified) << detail(verified.error());
  EXPECT_EQ(verified->device_id, joiner_.device);
  EXPECT_EQ(verified->display_name, std::string(128, 'n'));
  EXPECT_EQ(verified->signing_pub, joiner_.signing_pub());
  EXPECT_EQ(verified->exchange_pub, joiner_.exchange_pub());

  // Blanks after the JSON are outside the signed fields, so the signature stays valid and only the
  // size matters. They do count towards the size: one blank past the limit is refused.
  std::string padded = response().dump();
  padded.resize(kMaxResponseBytes, ' ');
  EXPECT_TRUE(verify(padded));
  EXPECT_EQ(outcome(verify(padded + " ")), "pairing:payload_too_large");
  // Multi-byte names are counted in bytes: 43 three-byte characters are 129 bytes.
  std::string wide;
  for (int i = 0; i < 43; ++i) wide += "\xE2\x82\xAC";
  EXPECT_EQ(outcome(verify(response(wide).dump())), "pairing:label_too_long");
}

TEST_F(ResponseCheck, RefusesEachFaultWithItsOwnCode) {
  // Alters one member of an otherwise valid response without signing again. The specific codes
  // expected below therefore also show that those checks come before the signature check, which
  // would otherwise fail first.
  const auto set = [&](const char* key, ordered_json value) {
    auto json = response();
    json[key] = std::move(value);
    return json.dump();
  };
  // A correct encoding of the given number of bytes, so that a wrong length or value is reached
  // without tripping the check of the encoding.
  const auto b64 = [](std::size_t size) { return crypto::b64::encode(base::Bytes(size, 3)); };
  const std::string nonce = response()["nonce"];
  const std::string signing = response()["signingPub"];
  // Encoding faults and value faults have separate codes. Padding, the "+" and "/" of the standard
  // alphabet, and a lone character, whose six bits cannot make a byte, fail as encodings. A
  // 31-byte key decodes but has the wrong length. A 32-byte replacement key passes the length
  // check, so only the signature reveals it, and a 63-byte signature decodes but does not verify.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {set("v", 2), "pairing:version"},
      {set("driveId", DriveId::generate().to_string()), "pairing:drive_mismatch"},
      {set("nonce", nonce + "=="), "pairing:nonce"},
      {set("nonce", b64(16)), "pairing:nonce_mismatch"},
      {set("deviceId", "not-an-id"), "pairing:device_id"},
      {set("signingPub", signing + "="), "pairing:signing_key"},
      {set("exchangePub", "ab+/"), "pairing:exchange_key"},
      {set("signingPub", b64(31)), "pairing:key_length"},
      {set("exchangePub", b64(33)), "pairing:key_length"},
      {response("Laptop", std::string(65, 'p')).dump(), "pairing:label_too_long"},
      {set("signature", "A"), "pairing:signature"},
      // Fields altered after signing, and a signature of the wrong length.
      {set("displayName", "Mallory"), "pairing:signature_invalid"},
      {set("exchangePub", b64(32)), "pairing:signature_invalid"},
      {set("signature", b64(63)), "pairing:signature_invalid"},
  };
  for (const auto& [payload, code] : cases) EXPECT_EQ(outcome(verify(payload)), code) << payload;
  // Non-zero unused trailing bits: the last character of a 16-byte nonce carries 4 spare bits.
  std::string loose = nonce;
  // Twenty-two characters hold 132 bits for 128 bits of nonce. With the four spare bits zero, the
  // last character can only be A, Q, g or w; B has value 1 and so sets a spare bit. Refusing this
  // keeps one text for each nonce.
  loose.back() = loose.back() == 'B' ? 'C' : 'B';
  EXPECT_EQ(outcome(verify(set("nonce", loose))), "pairing:nonce");
  // The offer is dead in the second of its expiry.
  EXPECT_EQ(outcome(verify(response().dump(), kNow + 300)), "pairing:expired");
  // The last second in which the same response is accepted: the expiry itself is already too late.
  EXPECT_TRUE(verify(response().dump(), kNow + 299));
}

// The response is signed over the id as written; another spelling of the joiner's id would be
// admitted under a text that is not its id.
TEST_F(ResponseCheck, ADeviceIdInAnotherSpellingIsRefusedThoughSigned) {
  const std::string canonical = joiner_.device.to_string();
  std::string upper = canonical;
  // `toupper` is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& device : {upper, "{" + canonical + "}"}) {
    SCOPED_TRACE(device);
    const std::string drive = drive_.to_string();
    const auto signing_key = joiner_.signing_pub();
    const auto exchange_key = joiner_.exchange_pub();
    // The same parts in the same order as in `Joiner::response`, but with the respelled id. The
    // signature then truly covers what is sent, and the refusal can come only from the spelling.
    const std::array<base::ByteView, 7> parts = {
        base::as_bytes(drive),    base::as_bytes(device), base::as_bytes("Laptop"),
        base::as_bytes("linux"),  signing_key,            exchange_key,
        challenge_.nonce};
    auto signed_response = response();
    // The id and the signature must be replaced together; with only one changed, the text and the
    // signed bytes would disagree.
    signed_response["deviceId"] = device;
    signed_response["signature"] = crypto::b64::encode(
        joiner_.signing.sign(transcript(labels::kPairingResponseLabel, parts)));
    EXPECT_EQ(outcome(verify(signed_response.dump())), "pairing:device_id");
  }
}

// A response that does not answer the open offer is still described, signed as it is, so that
// its user sees what it claims; only the checks of its form and signature fail the preview.
TEST_F(ResponseCheck, PreviewDescribesWhatAResponseClaimsAndWhichOfferItAnswers) {
  // Signs for whichever drive and nonce are given, so that a response to another offer is wrong in
  // its target but not in its signature.
  const auto signed_for = [&](const std::string& drive, base::ByteView nonce) {
    return joiner_.response(drive, nonce, "Victim's phone", "ios").dump();
  };
  const std::string answering = signed_for(drive_.to_string(), challenge_.nonce);
  const std::string other_drive = signed_for(DriveId::generate().to_string(), challenge_.nonce);
  const std::string other_offer = signed_for(drive_.to_string(), crypto::rng::random_bytes(16));
  struct Case {
    // Pointers let several rows share a payload, and let a null challenge stand for there being no
    // open offer.
    const std::string* payload;
    const PairingChallenge* challenge;
    std::int64_t now;
    std::string problem;
  };
  // In each row the preview itself succeeds and the mismatch is only reported in `offer_problem`,
  // which is empty when the response answers the open offer. Expiry is looked at before the nonce,
  // as the last row shows.
  const Case cases[] = {
      {&answering, &challenge_, kNow, ""},
      {&answering, nullptr, kNow, "pairing:no_challenge"},
      {&answering, &challenge_, kNow + 300, "pairing:expired"},
      {&other_drive, &challenge_, kNow, "pairing:drive_mismatch"},
      {&other_offer, &challenge_, kNow, "pairing:nonce_mismatch"},
      {&other_offer, &challenge_, kNow + 300, "pairing:expired"},  // the first problem is named
  };
  for (const auto& c : cases) {
    const auto preview = preview_response(*c.payload, c.challenge, drive_, c.now);
    ASSERT_TRUE(preview) << detail(preview.error());
    EXPECT_EQ(preview->offer_problem, c.problem);
    EXPECT_EQ(preview->joiner.device_id, joiner_.device);
    EXPECT_EQ(preview->joiner.display_name, "Victim's phone");
    EXPECT_EQ(preview->joiner.platform, "ios");
    EXPECT_EQ(preview->joiner.signing_pub, joiner_.signing_pub());
    EXPECT_EQ(preview->joiner.exchange_pub, joiner_.exchange_pub());
    // Verification refuses with the same code that the preview names.
    const auto verified = verify_response(*c.payload, challenge_, drive_, c.now);
    // `verify_response` is always given the fixture's challenge here, so the row without one has
    // no matching outcome to compare.
    if (c.challenge != nullptr) {
      EXPECT_EQ(verified ? std::string() : detail(verified.error()), c.problem);
    }
  }

  auto tampered = ordered_json::parse(answering);
  tampered["displayName"] = "Laptop";
  // No challenge is passed, so these failures do not depend on an open offer. Blanks alone are not
  // JSON either; that the oversized text gets the size code shows that its length is checked
  // before it is parsed.
  for (const auto& [payload, code] : std::vector<std::pair<std::string, std::string>>{
           {tampered.dump(), "pairing:signature_invalid"},
           {"not json", "pairing:payload_malformed"},
           {std::string(kMaxResponseBytes + 1, ' '), "pairing:payload_too_large"}}) {
    const auto preview = preview_response(payload, nullptr, drive_, kNow);
    ASSERT_FALSE(preview);
    EXPECT_EQ(detail(preview.error()), code);
  }
}

// --- Transports ---

class TransportCheck : public ::testing::Test {
 protected:
  // Builds one valid transport for the joiner, which the tests then open or alter. A failed
  // assertion here keeps the test body from running on an empty text.
  void SetUp() override {
    joined_ = VerifiedJoiner{.display_name = "Laptop",
                             .platform = "linux",
                             .signing_pub = joiner_.signing_pub(),
                             .exchange_pub = joiner_.exchange_pub(),
                             .device_id = joiner_.device};
    auto built = build_transport(drive_, admitter_, joined_, master_, signing_, nonce_,
                                 kNow + 300);
    ASSERT_TRUE(built) << detail(built.error());
    text_ = *built;
  }
  // Opens a text as the joining device, with every expected value correct. The tests that need a
  // wrong key call `open_transport` directly.
  CmdResult<base::SecretBytes> open(const std::string& text, std::int64_t now = kNow) {
    return open_transport(text, joiner_.exchange.secret_bytes(), drive_, admitter_.to_string(),
                          signing_.public_bytes(), joiner_.device, nonce_, now);
  }
  // Replaces a member, or adds it if the name is new, and keeps the old signature. A changed
  // signed field is therefore stale, and must be caught by an earlier check to get a code of its
  // own.
  std::string with(const char* key, ordered_json value) const {
    auto json = ordered_json::parse(text_);
    json[key] = std::move(value);
    return json.dump();
  }

  DriveId drive_ = DriveId::generate();
  DeviceId admitter_ = DeviceId::generate();
  crypto::sign::Ed25519KeyPair signing_ = crypto::sign::Ed25519KeyPair::generate();
  Joiner joiner_;
  VerifiedJoiner joined_;
  base::SecretBytes master_ = crypto::rng::random_secret(32);
  base::Bytes nonce_ = crypto::rng::random_bytes(16);
  std::string text_;
};

// Writing, reading and writing again must give the same bytes, and each accepted form must open to
// the same master key.
TEST_F(TransportCheck, RoundTripsThroughItsJsonForms) {
  const auto json = ordered_json::parse(text_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "driveId", "admitterDeviceId", "joinerDeviceId",
                                            "expiresAt", "nonce", "wrappedMaster", "signature"}));
  const auto& sealed = json["wrappedMaster"];
  // In unpadded base64, 43 characters are a 32-byte public key, 32 characters a 24-byte nonce and
  // 64 characters 48 bytes of ciphertext, which is 16 more than the 32-byte master key.
  EXPECT_EQ(sealed["ephemeral_public"].get<std::string>().size(), 43u);
  EXPECT_EQ(sealed["nonce"].get<std::string>().size(), 32u);
  EXPECT_EQ(sealed["ciphertext"].get<std::string>().size(), 64u);

  const auto read = read_transport(text_);
  ASSERT_TRUE(read);
  const auto rewritten = write_transport(*read);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, text_);

  // The array forms, an extra sealed member (dropped), blanks up to the size limit.
  ordered_json array = ordered_json::array();
  // Drops the names and keeps the values in member order. Index 6 is `wrappedMaster`, which is
  // then turned into an array as well, so both levels are read in that form.
  for (const auto& [key, value] : json.items()) array.push_back(value);
  array[6] = ordered_json::array(
      {sealed["ephemeral_public"], sealed["nonce"], sealed["ciphertext"]});
  // Only the sealed object tolerates an unknown member; one at the top level is refused in the
  // next test. These variants still verify because the signature is made over the fields, not over
  // the JSON text.
  auto extra = json;
  extra["wrappedMaster"]["note"] = 5;
  std::string padded = text_;
  padded.resize(kMaxTransportBytes, ' ');
  for (const auto& text : {text_, array.dump(), extra.dump(), padded}) {
    const auto master = open(text);
    ASSERT_TRUE(master) << detail(master.error()) << text.substr(0, 200);
    EXPECT_TRUE(*master == master_);
  }
  EXPECT_EQ(outcome(open(padded + " ")), "pairing:transport_too_large");
}

TEST_F(TransportCheck, RefusesMalformedText) {
  const auto sealed = ordered_json::parse(text_)["wrappedMaster"];
  auto missing = ordered_json::parse(text_);
  missing.erase("signature");
  auto short_sealed = sealed;
  short_sealed.erase("ciphertext");
  auto padded_sealed = sealed;
  padded_sealed["nonce"] = sealed["nonce"].get<std::string>() + "=";
  std::string repeated = text_;
  // Position 1 is just after the opening brace, so the text gets a second "v" with the same value;
  // a repeated name is refused even when the two agree.
  repeated.insert(1, R"("v":1,)");
  // The large expiry is above 9,223,372,036,854,775,807, the greatest signed 64-bit value, so it
  // must be refused rather than wrap to a negative time. The last text holds the byte 0xFF, which
  // is not valid UTF-8.
  const std::vector<std::string> refused = {
      with("v", 1.0),        with("v", 70000),          with("v", -1),
      with("expiresAt", 1.5), with("expiresAt", 9'300'000'000'000'000'000ULL),
      with("nonce", 7),      with("comment", "x"),      missing.dump(),
      with("wrappedMaster", short_sealed), with("wrappedMaster", padded_sealed),
      with("wrappedMaster", ordered_json::array({sealed["nonce"]})),
      repeated,              text_ + "x",              "[1,2]",
      std::string("{\"v\":\"\xff\"}"),
  };
  for (const auto& text : refused) {
    EXPECT_EQ(outcome(open(text)), "pairing:transport_malformed") << text.substr(0, 120);
  }
  // Read, then refused by the protocol; a negative expiry is a well-formed one.
  EXPECT_EQ(outcome(open(with("v", 2))), "pairing:transport_version");
  // The old signature does not cover -5, yet the answer is the expiry code: the time is checked
  // before the signature.
  EXPECT_EQ(outcome(open(with("expiresAt", -5))), "pairing:transport_expired");
}

TEST_F(TransportCheck, RefusesEachFaultBeforeOpening) {
  // The joiner's id in capitals names the same device, but the transport must carry it in the
  // spelling that `to_string` gives.
  std::string upper = joiner_.device.to_string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string nonce = ordered_json::parse(text_)["nonce"];
  // The values are well formed except for the padded nonce and the "***" signature, which fail to
  // decode. An expiry moved to kNow + 3600 is still in the future, so it passes the time check and
  // only the signature, which covers it, stops it. The replacement signature has the full 64
  // bytes, so it is its content that does not verify.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with("driveId", DriveId::generate().to_string()), "pairing:transport_drive_mismatch"},
      {with("admitterDeviceId", DeviceId::generate().to_string()),
       "pairing:transport_admitter_mismatch"},
      {with("joinerDeviceId", upper), "pairing:transport_joiner_mismatch"},
      {with("nonce", nonce + "="), "pairing:transport_nonce"},
      {with("nonce", crypto::b64::encode(base::Bytes(16, 1))), "pairing:transport_nonce_mismatch"},
      {with("signature", "***"), "pairing:transport_signature"},
      // Moved expiry and a signature of the wrong length: the signature no longer verifies.
      {with("expiresAt", kNow + 3600), "pairing:transport_signature_invalid"},
      {with("signature", crypto::b64::encode(base::Bytes(64, 1))),
       "pairing:transport_signature_invalid"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(outcome(open(text)), code);
  EXPECT_EQ(outcome(open(text_, kNow + 300)), "pairing:transport_expired");

  // A key of 31 bytes cannot be used to verify at all, so it has its own code instead of passing
  // for a bad signature.
  const base::Bytes short_key(31, 1);
  EXPECT_EQ(outcome(open_transport(text_, joiner_.exchange.secret_bytes(), drive_,
                                   admitter_.to_string(), short_key, joiner_.device, nonce_, kNow)),
            "pairing:transport_admitter_key");
  // Signed by someone else than the expected admitting device.
  const auto stranger = crypto::sign::Ed25519KeyPair::generate();
  // The text is unchanged and properly signed, but by a key other than the one expected, so a
  // valid signature alone does not admit it.
  EXPECT_EQ(outcome(open_transport(text_, joiner_.exchange.secret_bytes(), drive_,
                                   admitter_.to_string(), stranger.public_bytes(), joiner_.device,
                                   nonce_, kNow)),
            "pairing:transport_signature_invalid");
  // A device that is not the recipient cannot open it.
  const auto other = crypto::agree::X25519KeyPair::generate();
  // The signature is checked with the admitting device's key and still passes here. The wrong
  // secret leads to a different agreed key, so the failure comes only when the sealed master key
  // is opened.
  EXPECT_EQ(outcome(open_transport(text_, other.secret_bytes(), drive_, admitter_.to_string(),
                                   signing_.public_bytes(), joiner_.device, nonce_, kNow)),
            "pairing:transport_open_failed");
}

TEST_F(TransportCheck, BuildRefusesARecipientKeyOfTheWrongSize) {
  // One byte short of 32: the size is checked on its own, before any key agreement is tried.
  joined_.exchange_pub.pop_back();
  EXPECT_EQ(outcome(build_transport(drive_, admitter_, joined_, master_, signing_, nonce_, kNow)),
            "pairing:transport_recipient_key");
  // A small-order point leaves nothing to agree on.
  joined_.exchange_pub.assign(32, 0);
  // The key has the right length again, so the size check passes and the refusal comes from the
  // wrapping step, under a different code.
  EXPECT_EQ(outcome(build_transport(drive_, admitter_, joined_, master_, signing_, nonce_, kNow)),
            "pairing:transport_wrap");
}

}  // namespace
}  // namespace tamblorix::app::pairing
