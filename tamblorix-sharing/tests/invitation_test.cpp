/*
 * Checks how an invitation is written, read, signed and accepted. The format tests compare with
 * stored vectors, so a change to the canonical bytes or the JSON text fails at once. The parsing
 * tests alter one golden text and compare the reason of the refusal. The tests on real drives
 * share a folder from `alice_` to `bob_` and pass the text, changed or not, to `verify`, or call
 * the making functions with values at their limits. Reading comes before the signature check, so a
 * text meant to fail on its signature must still be well formed and agree with its own bundle.
 */
#include "tamblorix/sharing/invitation.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "share_fixture.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "vector_file.hpp"

namespace tamblorix::sharing::invitation {
namespace {

using contracts::ids::DriveId;
using error::ShareErrorKind;
using nlohmann::ordered_json;
using testing::error_of;
using testing::failure_of;
using testing::Made;
using testing::ShareOptions;
using testing::TwoPeople;

// Writes the high half of each byte first, so 0xa5 gives "a5", and keeps leading zeros: a byte
// always takes two characters, as in the vector files.
std::string hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

ByteView bytes_of(std::string_view text) { return base::as_bytes(text); }

// `text` with one change made to its JSON value; keys keep their order.
std::string mutated(std::string_view text, const std::function<void(ordered_json&)>& change) {
  auto value = ordered_json::parse(text);
  change(value);
  return value.dump();
}

// The base64url member `member` of `object` with one byte flipped.
void flip_byte(ordered_json& object, const std::string& member, std::size_t at = 0) {
  // The member is decoded, changed and encoded again instead of being edited as text. The length
  // stays the same and the result is still valid base64url, so the reader accepts it and the
  // change is left for the signature check to find. `at` beyond the decoded length throws, so an
  // offset in a test also asserts a minimum size.
  auto bytes = must(crypto::b64::decode(object.at(member).get<std::string>()), "decoding");
  bytes.at(at) ^= 0x01;
  object[member] = crypto::b64::encode(bytes);
}

// --- The format, frozen ---

TEST(InvitationFormat, GoldenTextsGiveTheirCanonicalBytesAndWriteBackByteForByte) {
  for (const auto& vector : testing::read_vectors("invitation", {"key", "expect"})) {
    // This vector holds a key and its fingerprint, not an invitation, and has a test of its own.
    if (vector.name == "fingerprint") continue;
    const auto parsed = must(parse_invitation(bytes_of(vector.payload)), vector.name.c_str());
    EXPECT_EQ(hex(must(canonical_bytes(parsed), "canonical bytes")), vector.at("expect"))
        << vector.name;
    // Writing must restore the payload exactly, key order included, not merely an equal JSON
    // value.
    EXPECT_EQ(must(to_json(parsed), "writing"), vector.payload) << vector.name;
  }
}

TEST(InvitationFormat, SenderFingerprintIsFrozen) {
  const auto vector =
      testing::read_vector(testing::data_dir() / "invitation" / "fingerprint", {"key", "expect"});
  Bytes key;
  // The key is the bytes 0 to 31 in order. Comparing it with the stored key first shows that the
  // expected fingerprint belongs to this input, so that a later mismatch can only come from the
  // fingerprint function.
  for (std::size_t i = 0; i < 32; ++i) key.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(hex(key), vector.at("key"));
  const std::string fingerprint = sender_fingerprint(key);
  EXPECT_EQ(fingerprint, vector.at("expect"));
  EXPECT_EQ(fingerprint.size(), 24u);
}

// --- Parsing ---

std::string golden_text() {
  return testing::read_vector(testing::data_dir() / "invitation" / "full", {"expect"}).payload;
}

TEST(InvitationParse, SizeLimitIsExactlyOneMebibyte) {
  std::string text = golden_text();
  // The padding brings the text to the limit itself, which must still parse; the one further space
  // below is then the only difference between the accepted and the refused text. This relies on
  // the golden text being shorter than the limit, as `resize` would otherwise cut it.
  text.resize(kMaxInvitationBytes, ' ');  // white space after the value is still JSON
  EXPECT_TRUE(parse_invitation(bytes_of(text)));
  text.push_back(' ');
  EXPECT_EQ(failure_of(parse_invitation(bytes_of(text))), ShareErrorKind::kTooLarge);
}

TEST(InvitationParse, RefusesWhatIsNotAnInvitationWithItsReason) {
  const std::string golden = golden_text();
  // Lets a change be written against the bundle alone. `change` is captured by value because the
  // returned function outlives the parameter.
  auto in_bundle = [](std::function<void(ordered_json&)> change) {
    return [change](ordered_json& v) { change(v["bundle"]); };
  };
  std::string deep = "0";
  // Sixteen rounds put 16 arrays around the 0. Placed as a member of the invitation's own object,
  // the innermost array is at level 17.
  for (int i = 0; i < 16; ++i) deep = "[" + deep + "]";
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // The first three cases are spliced in as text, with `substr(1)` dropping the opening brace,
  // because a parsed JSON value cannot hold a key twice or carry invalid UTF-8 through parsing.
  // The others change the parsed value and leave all else intact, so each has one cause for its
  // refusal. The time 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"duplicate key", "{\"v\":1," + golden.substr(1), "json"},
      {"depth 17", "{\"deep\":" + deep + "," + golden.substr(1), "json"},
      {"bad UTF-8", "{\"x\xff\":1," + golden.substr(1), "json"},
      {"unknown key, top", mutated(golden, [](auto& v) { v["extra"] = 1; }), "decode"},
      {"unknown key, nodeRef", mutated(golden, [](auto& v) { v["nodeRef"]["x"] = 1; }), "decode"},
      {"unknown key, wrappedShareKey",
       mutated(golden, [](auto& v) { v["wrappedShareKey"]["x"] = "AA"; }), "decode"},
      {"unknown key, bundle", mutated(golden, in_bundle([](auto& b) { b["x"] = 1; })), "decode"},
      {"unknown key, bundle node",
       mutated(golden, in_bundle([](auto& b) { b["nodes"][0]["x"] = 1; })), "decode"},
      {"unknown key, bundle version",
       mutated(golden, in_bundle([](auto& b) { b["versions"][0]["x"] = 1; })), "decode"},
      {"no message key", mutated(golden, [](auto& v) { v.erase("message"); }), "decode"},
      {"padded base64url",
       mutated(golden, [](auto& v) { v["nonce"] = "AAECAwQFBgcICQoLDA0ODw=="; }), "decode"},
      {"fractional time", mutated(golden, [](auto& v) { v["createdAt"] = 1.5; }), "decode"},
      {"time past 64 bits", mutated(golden, [](auto& v) { v["expiresAt"] = 9223372036854775808u; }),
       "decode"},
      {"unknown permission", mutated(golden, [](auto& v) { v["permission"] = "owner"; }), "decode"},
      {"id that is not a UUID", mutated(golden, [](auto& v) { v["shareId"] = "not-an-id"; }),
       "decode"},
      {"version 2", mutated(golden, [](auto& v) { v["v"] = 2; }), "version"},
      {"nonce of 15 bytes",
       mutated(golden, [](auto& v) { v["nonce"] = crypto::b64::encode(Bytes(15)); }), "nonce_len"},
      {"sender key of 31 bytes",
       mutated(golden, [](auto& v) { v["senderSigningPub"] = crypto::b64::encode(Bytes(31)); }),
       "sender_key_len"},
      {"signature of 63 bytes",
       mutated(golden, [](auto& v) { v["signature"] = crypto::b64::encode(Bytes(63)); }),
       "signature_len"},
      {"bundle version 2", mutated(golden, in_bundle([](auto& b) { b["version"] = 2; })),
       "bundle_version"},
      {"bundle of another share", mutated(golden, in_bundle([](auto& b) {
                                            // Only the bundle's copy of the id changes. Both ids
                                            // are well formed, so the refusal comes from comparing
                                            // the two.
                                            b["shareId"] = "5a1e0000-0000-4000-8000-000000000002";
                                          })),
       "bundle_mismatch"},
      {"bundle of another node",
       mutated(golden,
               [](auto& v) { v["nodeRef"]["nodeId"] = "f0000000-0000-4000-8000-000000000002"; }),
       "bundle_mismatch"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_invitation(bytes_of(c.text));
    ASSERT_FALSE(parsed) << c.name;
    // The whole error is compared, so a text refused for some other reason than the one listed
    // fails the test.
    EXPECT_EQ(parsed.error(), error::ShareError::invalid(c.reason)) << c.name;
  }
}

TEST(InvitationParse, AbsentOptionalMembersAndAnyLayoutReadTheSame) {
  const std::string golden = golden_text();
  const auto original = must(parse_invitation(bytes_of(golden)), "parsing");
  // Sorted keys (nlohmann::json keeps a map) and indentation.
  const std::string relaid = nlohmann::json::parse(golden).dump(3);
  // The parsed values are compared, not the texts: neither the order of keys nor the spacing may
  // leave a trace in the invitation.
  EXPECT_EQ(must(parse_invitation(bytes_of(relaid)), "relaid"), original);

  const auto without = must(parse_invitation(bytes_of(mutated(golden,
                                                              [](auto& v) {
                                                                // These two members may be missing altogether,
                                                                // unlike `message`, whose key must be present even
                                                                // when it has no value, as the "no message key" case
                                                                // shows.
                                                                v.erase("senderDevice");
                                                                v.erase("expiresAt");
                                                              }))),
                            "without optional members");
  EXPECT_FALSE(without.sender_device);
  EXPECT_FALSE(without.expires_at);
  // Absent and null are the same; an empty message signs like none.
  const auto nulls = must(parse_invitation(bytes_of(mutated(golden,
                                                            [](auto& v) {
                                                              v["senderDevice"] = nullptr;
                                                              v["expiresAt"] = nullptr;
                                                              // Base64url of no bytes is the empty string, so this
                                                              // is a message of length zero and not a null one.
                                                              v["message"] = "";
                                                            }))),
                          "null members");
  // `without` lost only its device and expiry and still has the golden message, so the message is
  // cleared here before the two are compared by the bytes they sign.
  Invitation no_message = without;
  no_message.message.reset();
  EXPECT_EQ(must(canonical_bytes(nulls), "null members"),
            must(canonical_bytes(no_message), "no message"));
}

// --- Making and receiving, on real drives ---

class Invitations : public TwoPeople {
 protected:
  // The file inside gives the bundle a second node. Tests that reach for `nodes[1]` of a bundle
  // depend on it.
  void SetUp() override {
    folder_ = alice_.drive.add_node(alice_.drive.root(), NodeType::kFolder, "Holiday");
    alice_.drive.add_node(folder_, NodeType::kFile, "beach.jpg");
  }

  // Accepts `text` as `who` would, with that person's exchange key and a ledger on that person's
  // own database. Without an `expected` key the sender is not pinned, and the signature is checked
  // against the key the invitation itself names. The default time of 2'000 lies before the
  // expiries used in this file, so only a test that passes its own `now` meets an expired
  // invitation.
  Result<AcceptedInvitation> verify(testing::Person& who, std::string_view text,
                                    std::optional<Ed25519PublicKey> expected,
                                    std::int64_t now = 2'000) {
    store_rows::ShareEventLedger ledger(who.drive.db());
    return verify_and_accept(bytes_of(text), who.exchange, expected, ledger, now);
  }

  Ed25519PublicKey alice_key() const { return alice_.signing.public_bytes(); }

  NodeId folder_;
};

TEST_F(Invitations, AcceptedInvitationCarriesTheShareAndOpensTheShareKey) {
  const Made made = share(alice_, folder_, bob_.exchange_public(),
                          {.permission = SharePermission::kEdit, .message = "look"});
  EXPECT_EQ(made.invitation.signature.size(), 64u);
  // The four bytes of "look" plus the 40 bytes that sealing adds.
  EXPECT_EQ(made.invitation.message->size(), 4u + 40u);
  const auto accepted = must(verify(bob_, made.text, alice_key()), "verifying");
  EXPECT_EQ(accepted.share_id, made.invitation.share_id);
  EXPECT_EQ(accepted.node_id, folder_);
  EXPECT_EQ(accepted.node_type, NodeType::kFolder);
  EXPECT_EQ(accepted.permission, SharePermission::kEdit);
  EXPECT_EQ(accepted.sender_device, alice_.device);
  EXPECT_EQ(accepted.sender_signing_pub, alice_key());
  // The receiver has only the text and its own exchange key, so an equal share key shows that the
  // wrapped one was opened correctly.
  EXPECT_EQ(accepted.share_key, made.share_key);
  // The time of acceptance is the `now` handed in, not a clock reading.
  EXPECT_EQ(accepted.accepted_at, 2'000);
  EXPECT_EQ(accepted.invitation, made.invitation);
  // The note opens with the share key, and only for this share.
  const auto note =
      must(crypto::aead::open_bytes(accepted.share_key.span(), message_aad(accepted.share_id),
                                    *made.invitation.message),
           "opening the note");
  EXPECT_EQ(std::string(note.begin(), note.end()), "look");
}

TEST_F(Invitations, InspectionShowsTheSendersFingerprintAndWhatIsOffered) {
  const Made made = share(alice_, folder_, bob_.exchange_public(), {.expires_at = 5'000});
  // Inspection takes the text alone: no exchange key, expected sender or ledger. It can therefore
  // show who signed and what is offered before anything is accepted, but yields no share key.
  const auto summary = must(inspect_invitation(bytes_of(made.text)), "inspecting");
  EXPECT_EQ(summary.share_id, made.invitation.share_id);
  EXPECT_EQ(summary.node_type, NodeType::kFolder);
  EXPECT_EQ(summary.permission, SharePermission::kViewDownload);
  EXPECT_EQ(summary.expires_at, 5'000);
  EXPECT_EQ(summary.sender_device, alice_.device);
  EXPECT_EQ(summary.sender_signing_pub, alice_key());
  EXPECT_EQ(summary.sender_fingerprint, sender_fingerprint(alice_key()));
  EXPECT_TRUE(std::ranges::equal(summary.nonce, made.invitation.nonce));
  // A forged signature is refused already here.
  const auto forged = mutated(made.text, [](auto& v) { flip_byte(v, "signature"); });
  EXPECT_EQ(failure_of(inspect_invitation(bytes_of(forged))), ShareErrorKind::kSignature);
}

TEST_F(Invitations, ChangingAnySignedValueBreaksTheSignature) {
  const Made made =
      share(alice_, folder_, bob_.exchange_public(), {.expires_at = 9'000, .message = "hello"});
  const std::string other_share = ShareId::generate().to_string();
  const std::string other_node = NodeId::generate().to_string();
  // An id that also stands in the bundle is changed in both places, because a mismatch would be
  // refused on reading and the signature would not be reached. Some offsets are the last byte of
  // their value: 63 of a 64-byte signature, 71 of a 72-byte wrapped key. Offset 30 of the message
  // fits because "hello" seals to 5 + 40 = 45 bytes. The expiry moves by a single second, from
  // 9'000 to 9'001, and stays in the future so that it cannot fail as expired.
  const std::pair<const char*, std::function<void(ordered_json&)>> cases[] = {
      {"shareId", [&](auto& v) { v["shareId"] = v["bundle"]["shareId"] = other_share; }},
      {"senderDevice", [](auto& v) { v["senderDevice"] = DeviceId::generate().to_string(); }},
      {"senderDevice removed", [](auto& v) { v["senderDevice"] = nullptr; }},
      {"recipientHint", [](auto& v) { flip_byte(v, "recipientHint"); }},
      {"nodeId", [&](auto& v) { v["nodeRef"]["nodeId"] = v["bundle"]["rootNodeId"] = other_node; }},
      {"nodeType", [](auto& v) { v["nodeRef"]["nodeType"] = "file"; }},
      {"permission", [](auto& v) { v["permission"] = "manager"; }},
      {"expiresAt", [](auto& v) { v["expiresAt"] = 9'001; }},
      {"expiresAt removed", [](auto& v) { v["expiresAt"] = nullptr; }},
      {"nonce", [](auto& v) { flip_byte(v, "nonce"); }},
      {"ephemeral key", [](auto& v) { flip_byte(v["wrappedShareKey"], "ephemeral_public"); }},
      {"sealing nonce", [](auto& v) { flip_byte(v["wrappedShareKey"], "nonce"); }},
      {"sealed key", [](auto& v) { flip_byte(v["wrappedShareKey"], "ciphertext", 47); }},
      {"message", [](auto& v) { flip_byte(v, "message", 30); }},
      {"message removed", [](auto& v) { v["message"] = nullptr; }},
      {"createdAt", [](auto& v) { v["createdAt"] = 999; }},
      {"bundle node key",
       [](auto& v) { flip_byte(v["bundle"]["nodes"][1], "wrappedMetadataKey", 71); }},
      {"bundle node name", [](auto& v) { flip_byte(v["bundle"]["nodes"][0], "nameSealed"); }},
      {"bundle drive", [](auto& v) { v["bundle"]["driveId"] = DriveId::generate().to_string(); }},
      {"signature", [](auto& v) { flip_byte(v, "signature", 63); }},
  };
  for (const auto& [name, change] : cases) {
    const std::string text = mutated(made.text, change);
    // Guards against a change that does nothing, which would leave a valid text.
    ASSERT_NE(text, made.text) << name;
    // Damage to the wrapped share key must also be reported as a signature failure: the signature
    // is checked before the key is opened. The second call shows that this does not depend on
    // knowing the sender beforehand.
    EXPECT_EQ(failure_of(verify(bob_, text, alice_key())), ShareErrorKind::kSignature) << name;
    EXPECT_EQ(failure_of(verify(bob_, text, std::nullopt)), ShareErrorKind::kSignature) << name;
  }
  // The untouched text passes, also re-laid out.
  EXPECT_TRUE(verify(bob_, nlohmann::json::parse(made.text).dump(2), alice_key()));
}

// The signed bytes are rebuilt from the parsed values, so an id written in another spelling
// would still verify: the reader takes each id in its one canonical form only, in the
// invitation and in its bundle alike (the bundle's own reader is tested with its versions).
TEST_F(Invitations, AnIdSpelledAnyOtherWayIsRefusedThoughItsSignatureWouldHold) {
  const Made made = share(alice_, folder_, bob_.exchange_public());
  // Each function rewrites the id's text without changing the value it stands for. They capture
  // nothing, which lets them convert to plain function pointers.
  const std::pair<const char*, std::string (*)(const std::string&)> spellings[] = {
      {"upper case",
       [](const std::string& id) {
         std::string out = id;
         for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return out;
       }},
      {"without hyphens",
       [](const std::string& id) {
         std::string out;
         for (const char c : id) {
           // Dropping the four hyphens leaves the 32 hex digits of the same id.
           if (c != '-') out.push_back(c);
         }
         return out;
       }},
      {"braced", [](const std::string& id) { return "{" + id + "}"; }},
  };
  using Respell = std::function<std::string(const std::string&)>;
  // Replaces the string in place, so the member keeps its position in the ordered object.
  const auto respelled = [](ordered_json& member, const Respell& respell) {
    member = respell(member.get<std::string>());
  };
  // Ids that the reader compares with each other are respelled together. If only one of a pair
  // changed, a refusal could come from their disagreement instead of from the spelling.
  const std::pair<const char*, std::function<void(ordered_json&, const Respell&)>> ids[] = {
      {"shareId",
       [&](auto& v, const Respell& r) {
         respelled(v["shareId"], r);
         respelled(v["bundle"]["shareId"], r);
       }},
      {"senderDevice", [&](auto& v, const Respell& r) { respelled(v["senderDevice"], r); }},
      {"nodeRef.nodeId",
       [&](auto& v, const Respell& r) {
         respelled(v["nodeRef"]["nodeId"], r);
         respelled(v["bundle"]["rootNodeId"], r);
       }},
      {"bundle driveId", [&](auto& v, const Respell& r) { respelled(v["bundle"]["driveId"], r); }},
      {"bundle node",
       [&](auto& v, const Respell& r) { respelled(v["bundle"]["nodes"][1]["nodeId"], r); }},
  };
  // Three spellings times five ids give 15 texts, and the trace below names the pair that failed.
  for (const auto& [spelling, respell] : spellings) {
    for (const auto& [id, change] : ids) {
      SCOPED_TRACE(std::string(id) + " " + spelling);
      const std::string text = mutated(made.text, [&](auto& v) { change(v, respell); });
      // Upper case would change nothing in an id made of digits alone, so the test insists on a
      // real difference.
      ASSERT_NE(text, made.text);
      // The reason must be "decode": the refusal happens while reading, before the signature is
      // considered, and inspection gives the same answer as acceptance.
      EXPECT_EQ(error_of(verify(bob_, text, alice_key())), error::ShareError::invalid("decode"));
      EXPECT_EQ(error_of(inspect_invitation(bytes_of(text))),
                error::ShareError::invalid("decode"));
    }
  }
  EXPECT_TRUE(verify(bob_, made.text, alice_key()));
}

TEST_F(Invitations, ReSignedWithAnotherKeyIsOnlyRefusedWhenTheSenderIsExpected) {
  const Made made = share(alice_, folder_, bob_.exchange_public());
  const auto mallory = crypto::sign::Ed25519KeyPair::generate();
  Invitation forged = made.invitation;
  forged.sender_signing_pub.assign(mallory.public_bytes().begin(), mallory.public_bytes().end());
  // The new sender key is already in place when the canonical bytes are taken, and the signature
  // goes in last because it is made over them. The result is consistent in itself: its signature
  // matches the key it names.
  const auto signature = mallory.sign(must(canonical_bytes(forged), "canonical bytes"));
  forged.signature.assign(signature.begin(), signature.end());
  const std::string text = must(to_json(forged), "writing");

  // The signature is valid for the key in the text, yet that key is not the expected one, and this
  // is reported as a signature failure too.
  EXPECT_EQ(failure_of(verify(bob_, text, alice_key())), ShareErrorKind::kSignature);
  // Without an expected key it passes: only the fingerprint shows that someone else signed.
  EXPECT_TRUE(verify(bob_, text, std::nullopt));
  const auto summary = must(inspect_invitation(bytes_of(text)), "inspecting");
  EXPECT_NE(summary.sender_fingerprint, sender_fingerprint(alice_key()));
  EXPECT_EQ(summary.sender_fingerprint, sender_fingerprint(mallory.public_bytes()));
}

TEST_F(Invitations, ExpiryStartsAtItsOwnSecond) {
  const Made made = share(alice_, folder_, bob_.exchange_public(), {.expires_at = 5'000});
  // An invitation is open while now < expires_at. With an expiry of 5'000, second 4'999 is the
  // last one that works and 5'000 is already too late.
  EXPECT_EQ(failure_of(verify(bob_, made.text, alice_key(), 5'000)), ShareErrorKind::kExpired);
  EXPECT_EQ(failure_of(verify(bob_, made.text, alice_key(), 6'000)), ShareErrorKind::kExpired);
  EXPECT_TRUE(verify(bob_, made.text, alice_key(), 4'999));
}

TEST_F(Invitations, OnlyTheRecipientOpensTheShareKey) {
  const Made made = share(alice_, folder_, bob_.exchange_public());
  testing::Person carol;
  // The signature holds and the sender is the expected one, so the refusal comes from opening the
  // share key with the wrong exchange key.
  EXPECT_EQ(failure_of(verify(carol, made.text, alice_key())), ShareErrorKind::kCrypto);
  EXPECT_TRUE(verify(bob_, made.text, alice_key()));
  // Without verifying anything else, the same test tells a recipient from everyone else.
  EXPECT_TRUE(opens_for(bytes_of(made.text), bob_.exchange));
  EXPECT_FALSE(opens_for(bytes_of(made.text), carol.exchange));
  // The sender's exchange key cannot open what was wrapped for the recipient's public key.
  EXPECT_FALSE(opens_for(bytes_of(made.text), alice_.exchange)) << "not even its sender";
  // A text that is no invitation answers false as well, so a caller gets no reason from this
  // function.
  EXPECT_FALSE(opens_for(bytes_of(std::string("{}")), bob_.exchange));
}

TEST_F(Invitations, CreationRefusesMismatchedBundlesPastExpiriesAndBadRecipientKeys) {
  const auto& session = alice_.drive.session();
  const ShareId share_id = ShareId::generate();
  // Each call grants anew, because the bundle is moved into the invitation. `bundle_share` goes
  // into the bundle while the invitation always names `share_id`; passing a different id is what
  // makes the two disagree.
  auto attempt = [&](const ShareId& bundle_share, std::optional<std::int64_t> expires,
                     Bytes recipient) {
    auto granted = must(keys::grant_bundle(session, alice_.drive.db(), bundle_share, folder_, true),
                        "granting");
    return create_invitation(session, alice_.signing, granted.share_key, std::move(granted.bundle),
                             {.share_id = share_id,
                              .node_id = folder_,
                              .node_type = NodeType::kFolder,
                              .recipient_public_key = std::move(recipient),
                              .expires_at = expires,
                              .created_at = 1'000});
  };
  EXPECT_EQ(error_of(attempt(ShareId::generate(), std::nullopt, bob_.exchange_public())),
            error::ShareError::invalid("bundle_mismatch"));
  // The expiry is compared with `created_at`, here 1'000, and an equal value is refused. The last
  // attempt, with 1'001, shows that one second later is enough.
  EXPECT_EQ(error_of(attempt(share_id, 1'000, bob_.exchange_public())),
            error::ShareError::invalid("expiry_in_the_past"));
  // The recipient's key is 31 bytes long, one short of an X25519 public key.
  EXPECT_EQ(failure_of(attempt(share_id, std::nullopt, Bytes(31, 9))), ShareErrorKind::kCrypto);
  EXPECT_TRUE(attempt(share_id, 1'001, bob_.exchange_public()));
}

TEST_F(Invitations, MessageAndHintLimits) {
  const auto& session = alice_.drive.session();
  const ShareId share_id = ShareId::generate();
  const auto key = crypto::rng::random_secret(32);
  // The limit counts the plain message, not the sealed one, so a message at the limit gives a
  // result 40 bytes above it.
  EXPECT_EQ(must(seal_message(key, share_id, Bytes(kMaxMessageBytes, 'm')), "4096").size(),
            kMaxMessageBytes + 40);
  EXPECT_EQ(error_of(seal_message(key, share_id, Bytes(kMaxMessageBytes + 1, 'm'))),
            error::ShareError::invalid("message_too_long"));
  // A hint has its own, smaller limit of 512 bytes, also measured before sealing: 512 + 40 = 552.
  EXPECT_EQ(must(seal_recipient_hint(session, share_id, Bytes(512, 'h')), "512").size(), 552u);
  EXPECT_EQ(error_of(seal_recipient_hint(session, share_id, Bytes(513, 'h'))),
            error::ShareError::invalid("recipient_hint_too_long"));
}

}  // namespace
}  // namespace tamblorix::sharing::invitation
