// The manifest's JSON form, both directions. Writing emits the text directly, members in the
// documented order; reading takes either the value tree the hardened parser produced or, for
// opening a sealed manifest, the parser's events, so that no tree of the whole text is built.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "reread.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/format.hpp"

namespace tamblorix::manifest::format {

using error::ManifestError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Member names in their written order; the array form holds the values in the same order.
constexpr std::array<std::string_view, 11> kManifestMembers = {
    "format_version", "node_id",         "version_id", "file_size",
    "chunk_count",    "chunks",          "mime_type",  "created_by_device",
    "parent_version", "content_key_ref", "local_meta",
};
constexpr std::array<std::string_view, 6> kChunkMembers = {
    "index", "object_id", "plaintext_size", "ciphertext_size", "ciphertext_hash", "compression",
};

// The members of one object, or the values of its array form, by their position in the
// member list. An absent member is a null pointer.
template <std::size_t N>
class Members {
 public:
  static error::Result<Members> of(const json& value,
                                   const std::array<std::string_view, N>& names) {
    Members members;
    if (value.is_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        const auto it = value.find(names[i]);
        members.values_[i] = it == value.end() ? nullptr : &*it;
      }
    } else if (value.is_array() && value.size() == N) {
      for (std::size_t i = 0; i < N; ++i) members.values_[i] = &value[i];
    } else {
      return std::unexpected(ManifestError::malformed());
    }
    return members;
  }

  [[nodiscard]] error::Result<const json*> required(std::size_t i) const {
    if (values_[i] == nullptr) return std::unexpected(ManifestError::malformed());
    return values_[i];
  }
  // Absent and null both mean empty.
  [[nodiscard]] const json* optional(std::size_t i) const {
    return values_[i] == nullptr || values_[i]->is_null() ? nullptr : values_[i];
  }

 private:
  std::array<const json*, N> values_{};
};

// A member to read: present, or the error of a required one that is missing.
using Slot = error::Result<const json*>;

error::Result<std::uint64_t> read_uint(Slot slot, std::uint64_t max) {
  const json* value = TRY(std::move(slot));
  std::uint64_t out = 0;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    // Negative numbers, fractions, exponents and integers past 64 bits (read as floats).
    return std::unexpected(ManifestError::malformed());
  }
  if (out > max) return std::unexpected(ManifestError::malformed());
  return out;
}

error::Result<std::uint64_t> read_u64(Slot slot) {
  return read_uint(std::move(slot), std::numeric_limits<std::uint64_t>::max());
}

error::Result<std::string> read_text(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return value->get<std::string>();
}

template <class Id>
error::Result<Id> read_id(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return map_error(Id::parse_canonical(value->get_ref<const std::string&>()),
                   ManifestError::malformed());
}

error::Result<crypto::Bytes> read_hash(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return map_error(crypto::b64::decode(value->get_ref<const std::string&>()),
                   ManifestError::malformed());
}

error::Result<ChunkEntry> chunk_from_json(const json& value) {
  const auto members = TRY(Members<6>::of(value, kChunkMembers));
  ChunkEntry chunk;
  chunk.index = TRY(read_u64(members.required(0)));
  chunk.object_id = TRY(read_id<ObjectId>(members.required(1)));
  chunk.plaintext_size = TRY(read_u64(members.required(2)));
  chunk.ciphertext_size = TRY(read_u64(members.required(3)));
  chunk.ciphertext_hash = TRY(read_hash(members.required(4)));
  chunk.compression = TRY(read_text(members.required(5)));
  return chunk;
}

// One scalar event of the reader, as the readers below take it.
struct Scalar {
  const json::string_t* text = nullptr;
  std::optional<std::uint64_t> natural;  // a non-negative JSON integer
  bool is_null = false;
  json value;  // what a value tree would hold here, kept only for local_meta

  [[nodiscard]] std::optional<std::uint64_t> uint(std::uint64_t max) const {
    if (!natural || *natural > max) return std::nullopt;
    return natural;
  }
};

// The smallest text an accepted chunk entry can take ([0,"<uuid>",0,0,"",""]): a declared count
// is trusted for reserving memory only as far as the text could hold that many entries.
constexpr std::size_t kMinEntryBytes = 52;
// The members a manifest must have: everything but mime_type, created_by_device,
// parent_version and local_meta.
constexpr std::uint32_t kRequiredManifestMembers = 0b010'0011'1111;
constexpr std::uint32_t kRequiredChunkMembers = 0b11'1111;

// Reads a manifest from the reader's events by the rules from_json applies to a value tree, and
// arrives at the same manifest or the same refusal. A value that breaks them marks the text
// malformed; the events after it are still taken (and dropped), so that a fault of the JSON
// itself later in the text is still reported as the reader's refusal, as with a tree.
// Each entry, once read whole, goes to `take`, or when there is none into the manifest's list.
class ManifestSax final : public crypto::jsonguard::Sax {
 public:
  ManifestSax(std::size_t text_bytes, const TakeEntry* take)
      : text_bytes_(text_bytes), take_(take) {}

  // After the reader accepted the whole text.
  error::Result<Manifest> finish() && {
    if (bad_ || !done_) return std::unexpected(ManifestError::malformed());
    return std::move(manifest_);
  }

  bool null() override {
    Scalar value;
    value.is_null = true;
    return scalar(std::move(value));
  }
  bool boolean(bool flag) override { return scalar(tree_value(flag)); }
  bool number_integer(number_integer_t n) override {
    Scalar value = tree_value(n);
    if (n >= 0) value.natural = static_cast<std::uint64_t>(n);
    return scalar(std::move(value));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Scalar value = tree_value(n);
    value.natural = n;
    return scalar(std::move(value));
  }
  bool number_float(number_float_t n, const string_t& /*text*/) override {
    return scalar(tree_value(n));
  }
  bool string(string_t& text) override {
    // The text is copied into a tree value only where one is kept.
    Scalar value;
    value.text = &text;
    return scalar(std::move(value));
  }
  bool binary(binary_t& /*value*/) override { return fail(); }  // no JSON text has one

  bool start_object(std::size_t /*elements*/) override { return open(false); }
  bool start_array(std::size_t /*elements*/) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (bad_ || skip_ > 0) return true;
    if (!meta_.empty()) {
      meta_key_ = name;
      return true;
    }
    Frame& top = stack_.back();
    top.member = top.kind == Kind::kManifest ? member_of(kManifestMembers, name)
                                             : member_of(kChunkMembers, name);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*ex*/) override {
    return false;  // the hardened parser reports it
  }

 private:
  enum class Kind : std::uint8_t { kManifest, kChunks, kChunk };
  struct Frame {
    Kind kind;
    bool array;             // the array form (kChunks is always an array)
    std::size_t count = 0;  // values taken in the array form
    int member = -1;        // the member the next value belongs to; -1: an ignored one
    std::uint32_t seen = 0;
  };
  // Where the next value goes: the top level, or a member of the frame on top (-1: ignored).
  struct Slot {
    Frame* frame = nullptr;
    int member = -1;
  };

  static Scalar tree_value(json tree) {
    Scalar value;
    value.value = std::move(tree);
    return value;
  }

  template <std::size_t N>
  static int member_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  bool fail() {
    bad_ = true;
    return true;  // the reader goes on, so that a later fault of the JSON itself is found
  }

  // The slot of the value that starts now; nullopt when there can be none (a second top-level
  // value cannot occur, an eleventh array value breaks the form).
  std::optional<Slot> next_slot() {
    if (stack_.empty()) {
      if (done_) return std::nullopt;
      return Slot{};
    }
    Frame& top = stack_.back();
    if (top.kind == Kind::kChunks) return Slot{&top, 0};
    if (!top.array) return Slot{&top, top.member};
    const std::size_t width = top.kind == Kind::kManifest ? 11 : 6;
    if (top.count >= width) return std::nullopt;
    return Slot{&top, static_cast<int>(top.count++)};
  }

  bool open(bool array) {
    if (bad_) return true;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (!meta_.empty()) {
      json* parent = meta_.back();
      json child = array ? json::array() : json::object();
      meta_.push_back(parent->is_array() ? &parent->emplace_back(std::move(child))
                                         : &((*parent)[meta_key_] = std::move(child)));
      return true;
    }
    const auto slot = next_slot();
    if (!slot) return fail();
    if (slot->frame == nullptr) {
      stack_.push_back(Frame{.kind = Kind::kManifest, .array = array});
      return true;
    }
    if (slot->member < 0) {
      ++skip_;
      return true;
    }
    const auto member = static_cast<std::size_t>(slot->member);
    slot->frame->seen |= 1U << member;
    switch (slot->frame->kind) {
      case Kind::kManifest:
        if (member == 5 && array) {
          const std::uint64_t declared = manifest_.chunk_count;
          if (take_ == nullptr && declared <= kMaxChunks &&
              declared <= text_bytes_ / kMinEntryBytes) {
            manifest_.chunks.reserve(static_cast<std::size_t>(declared));
          }
          stack_.push_back(Frame{.kind = Kind::kChunks, .array = true});
          return true;
        }
        if (member == 10) {
          manifest_.local_meta = array ? json::array() : json::object();
          meta_.push_back(&*manifest_.local_meta);
          return true;
        }
        return fail();
      case Kind::kChunks:
        chunk_ = ChunkEntry{};
        stack_.push_back(Frame{.kind = Kind::kChunk, .array = array});
        return true;
      case Kind::kChunk:
        return fail();
    }
    return fail();
  }

  bool close() {
    if (bad_) return true;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (!meta_.empty()) {
      meta_.pop_back();
      return true;
    }
    const Frame top = stack_.back();
    stack_.pop_back();
    switch (top.kind) {
      case Kind::kManifest:
        done_ = true;
        if (top.array ? top.count != 11
                      : (top.seen & kRequiredManifestMembers) != kRequiredManifestMembers) {
          return fail();
        }
        return true;
      case Kind::kChunks:
        return true;
      case Kind::kChunk:
        if (top.array ? top.count != 6
                      : (top.seen & kRequiredChunkMembers) != kRequiredChunkMembers) {
          return fail();
        }
        if (take_ != nullptr) {
          (*take_)(std::move(chunk_));
        } else {
          manifest_.chunks.push_back(std::move(chunk_));
        }
        return true;
    }
    return fail();
  }

  bool scalar(Scalar value) {
    if (bad_ || skip_ > 0) return true;
    if (!meta_.empty()) {
      json* parent = meta_.back();
      json item = value.text != nullptr ? json(*value.text) : std::move(value.value);
      if (parent->is_array()) {
        parent->push_back(std::move(item));
      } else {
        (*parent)[meta_key_] = std::move(item);
      }
      return true;
    }
    const auto slot = next_slot();
    if (!slot || slot->frame == nullptr) return fail();  // a scalar manifest or eleventh value
    if (slot->member < 0) return true;
    const auto member = static_cast<std::size_t>(slot->member);
    slot->frame->seen |= 1U << member;
    const bool taken = slot->frame->kind == Kind::kManifest ? manifest_member(member, value)
                       : slot->frame->kind == Kind::kChunk  ? chunk_member(member, value)
                                                            : false;  // a scalar entry
    return taken ? true : fail();
  }

  template <class Id>
  static bool read_id(const Scalar& value, Id& out) {
    if (value.text == nullptr) return false;
    auto parsed = Id::parse_canonical(*value.text);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }
  template <class Id>
  static bool read_optional_id(const Scalar& value, std::optional<Id>& out) {
    if (value.is_null) return true;
    Id id;
    if (!read_id(value, id)) return false;
    out = id;
    return true;
  }
  static bool read_u64(const Scalar& value, std::uint64_t& out) {
    const auto n = value.uint(std::numeric_limits<std::uint64_t>::max());
    if (!n) return false;
    out = *n;
    return true;
  }

  bool manifest_member(std::size_t member, Scalar& value) {
    Manifest& m = manifest_;
    switch (member) {
      case 0: {
        const auto n = value.uint(std::numeric_limits<std::uint16_t>::max());
        if (!n) return false;
        m.format_version = static_cast<std::uint16_t>(*n);
        return true;
      }
      case 1:
        return read_id(value, m.node_id);
      case 2:
        return read_id(value, m.version_id);
      case 3:
        return read_u64(value, m.file_size);
      case 4:
        return read_u64(value, m.chunk_count);
      case 6:
        if (value.is_null) return true;
        if (value.text == nullptr) return false;
        m.mime_type = *value.text;
        return true;
      case 7:
        return read_optional_id(value, m.created_by_device);
      case 8:
        return read_optional_id(value, m.parent_version);
      case 9:
        if (value.text == nullptr) return false;
        m.content_key_ref = *value.text;
        return true;
      case 10:
        if (value.is_null) return true;
        m.local_meta = value.text != nullptr ? json(*value.text) : std::move(value.value);
        return true;
      default:
        return false;  // "chunks" must be an array
    }
  }

  bool chunk_member(std::size_t member, const Scalar& value) {
    ChunkEntry& chunk = chunk_;
    switch (member) {
      case 0:
        return read_u64(value, chunk.index);
      case 1:
        return read_id(value, chunk.object_id);
      case 2:
        return read_u64(value, chunk.plaintext_size);
      case 3:
        return read_u64(value, chunk.ciphertext_size);
      case 4: {
        if (value.text == nullptr) return false;
        auto hash = crypto::b64::decode(*value.text);
        if (!hash) return false;
        chunk.ciphertext_hash = std::move(*hash);
        return true;
      }
      case 5:
        if (value.text == nullptr) return false;
        chunk.compression = *value.text;
        return true;
      default:
        return false;
    }
  }

  std::size_t text_bytes_;
  const TakeEntry* take_;
  Manifest manifest_;
  ChunkEntry chunk_;  // the entry being read
  std::vector<Frame> stack_;
  std::size_t skip_ = 0;     // depth inside a value of an ignored member
  std::vector<json*> meta_;  // the open containers of local_meta, while it is read
  std::string meta_key_;     // the key of local_meta's next member
  bool bad_ = false;
  bool done_ = false;
};

}  // namespace

namespace {

void append(std::string& out, std::string_view text) { out += text; }
void append(crypto::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::size_t digits(std::uint64_t n) {
  std::size_t count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// {"index":,"object_id":"<36>","plaintext_size":,"ciphertext_size":,"ciphertext_hash":"",
// "compression":} and a comma: an entry's text but its numbers, hash and compression.
constexpr std::size_t kEntryFixed = 9 + 14 + 36 + 20 + 19 + 20 + 17 + 1 + 1;
// The most an entry with a 32-byte hash and compression "none" or "deflate" can take.
constexpr std::size_t kEntryBound = kEntryFixed + 3 * 20 + 43 + 9;
// The most the members before the entries can take: {"format_version":<5>,"node_id":"<36>",
// "version_id":"<36>","file_size":<20>,"chunk_count":<20>,"chunks":[
constexpr std::size_t kHeadBound = 18 + 5 + 13 + 36 + 16 + 36 + 13 + 20 + 15 + 20 + 11;

// The length of the chunk list's text, exact for the compressions written here and an upper
// bound otherwise, so that the text is written into one allocation of about its size: for a
// manifest of many chunks, growing the buffer by doubling would hold up to twice the text.
std::size_t chunks_json_size(const std::vector<ChunkEntry>& chunks) {
  std::size_t size = 2;
  for (const ChunkEntry& chunk : chunks) {
    const std::size_t compression =
        chunk.compression == kCompressionNone || chunk.compression == kCompressionDeflate
            ? chunk.compression.size() + 2
            : chunk.compression.size() * 6 + 2;
    size += kEntryFixed + digits(chunk.index) + digits(chunk.plaintext_size) +
            digits(chunk.ciphertext_size) + (chunk.ciphertext_hash.size() * 4 + 2) / 3 +
            compression;
  }
  return size;
}

// The pieces of the JSON form, written straight out rather than through a value tree, which
// would take several times the text's size for a manifest of many chunks. The bytes are what a
// compact dump of the ordered members gives. Text that is not valid UTF-8 throws the JSON
// library's exception.
template <class Out>
void member(Out& out, std::string_view name, bool first = false) {
  append(out, first ? "{\"" : ",\"");
  append(out, name);
  append(out, "\":");
}

// Escaped as the JSON library escapes text.
template <class Out>
void text(Out& out, const std::string& value) {
  append(out, json(value).dump());
}

template <class Out, class Id>
void id(Out& out, const Id& value) {
  append(out, "\"");
  append(out, value.to_string());
  append(out, "\"");
}

template <class Out, class Id>
void id_or_null(Out& out, const std::optional<Id>& value) {
  if (value) {
    id(out, *value);
  } else {
    append(out, "null");
  }
}

template <class Out>
void number(Out& out, std::uint64_t value) {
  append(out, std::to_string(value));
}

// Everything before the first entry, with the given size and count.
template <class Out>
void write_head(Out& out, const Manifest& manifest, std::uint64_t file_size,
                std::uint64_t chunk_count) {
  member(out, kManifestMembers[0], true);
  number(out, manifest.format_version);
  member(out, kManifestMembers[1]);
  id(out, manifest.node_id);
  member(out, kManifestMembers[2]);
  id(out, manifest.version_id);
  member(out, kManifestMembers[3]);
  number(out, file_size);
  member(out, kManifestMembers[4]);
  number(out, chunk_count);
  member(out, kManifestMembers[5]);
  append(out, "[");
}

template <class Out>
void write_entry(Out& out, const ChunkEntry& chunk, bool first) {
  if (!first) append(out, ",");
  member(out, kChunkMembers[0], true);
  number(out, chunk.index);
  member(out, kChunkMembers[1]);
  id(out, chunk.object_id);
  member(out, kChunkMembers[2]);
  number(out, chunk.plaintext_size);
  member(out, kChunkMembers[3]);
  number(out, chunk.ciphertext_size);
  member(out, kChunkMembers[4]);
  append(out, "\"");
  append(out, crypto::b64::encode(chunk.ciphertext_hash));
  append(out, "\"");
  member(out, kChunkMembers[5]);
  text(out, chunk.compression);
  append(out, "}");
}

// Everything after the last entry.
template <class Out>
void write_tail(Out& out, const Manifest& manifest) {
  append(out, "]");
  member(out, kManifestMembers[6]);
  if (manifest.mime_type) {
    text(out, *manifest.mime_type);
  } else {
    append(out, "null");
  }
  member(out, kManifestMembers[7]);
  id_or_null(out, manifest.created_by_device);
  member(out, kManifestMembers[8]);
  id_or_null(out, manifest.parent_version);
  member(out, kManifestMembers[9]);
  text(out, manifest.content_key_ref);
  member(out, kManifestMembers[10]);
  append(out, manifest.local_meta ? ordered_json(*manifest.local_meta).dump() : "null");
  append(out, "}");
}

// Every member but the entries.
Manifest head_of(const Manifest& manifest) {
  Manifest head;
  head.format_version = manifest.format_version;
  head.node_id = manifest.node_id;
  head.version_id = manifest.version_id;
  head.file_size = manifest.file_size;
  head.chunk_count = manifest.chunk_count;
  head.mime_type = manifest.mime_type;
  head.created_by_device = manifest.created_by_device;
  head.parent_version = manifest.parent_version;
  head.content_key_ref = manifest.content_key_ref;
  head.local_meta = manifest.local_meta;
  return head;
}

}  // namespace

error::Result<std::string> to_json(const Manifest& manifest) {
  try {
    std::string out;
    out.reserve(kHeadBound + 512 + manifest.content_key_ref.size() * 6 +
                chunks_json_size(manifest.chunks));
    write_head(out, manifest, manifest.file_size, manifest.chunk_count);
    for (std::size_t i = 0; i < manifest.chunks.size(); ++i) {
      write_entry(out, manifest.chunks[i], i == 0);
    }
    write_tail(out, manifest);
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ManifestError::serialize());
  }
}

ManifestWriter::ManifestWriter(const Manifest& head, std::size_t room_before,
                               std::uint64_t expected_chunks)
    : head_(head_of(head)), room_before_(room_before) {
  try {
    std::string tail;
    write_tail(tail, head_);
    tail_ = std::move(tail);
  } catch (const nlohmann::json::exception&) {
    // Reported by finish, after the rules: validate comes before writing.
  }
  // Reserved, not written: pages never touched take no memory, so the bound may be generous,
  // while growing by doubling would hold the text twice over for a moment.
  const std::uint64_t entries = std::min(expected_chunks, kMaxChunks);
  out_.reserve(room_before + kHeadBound + static_cast<std::size_t>(entries) * kEntryBound +
               (tail_ ? tail_->size() : 0) + 64);
  out_.resize(room_before + kHeadBound);
}

void ManifestWriter::add(const ChunkEntry& chunk) {
  checks_.add(chunk);
  if (checks_.failed()) {
    out_ = crypto::Bytes();  // the text is of no use any more
    return;
  }
  // Only "none" and "deflate" pass the rules, so nothing here can fail to be written.
  write_entry(out_, chunk, checks_.count() == 1);
}

error::Result<crypto::Bytes> ManifestWriter::finish(std::size_t room_after) && {
  const std::uint64_t file_size = checks_.file_size();
  TRY(checks_.result(head_.format_version, checks_.count(), file_size));
  if (!tail_) return std::unexpected(ManifestError::serialize());
  std::string head;
  write_head(head, head_, file_size, checks_.count());
  // The entries move up to follow the head: one pass over the text, in the same buffer.
  const std::size_t entries_at = room_before_ + kHeadBound;
  const std::size_t entries_size = out_.size() - entries_at;
  std::memcpy(out_.data() + room_before_, head.data(), head.size());
  std::memmove(out_.data() + room_before_ + head.size(), out_.data() + entries_at, entries_size);
  out_.resize(room_before_ + head.size() + entries_size);
  append(out_, *tail_);
  out_.resize(out_.size() + room_after);
  return std::move(out_);
}

error::Result<Manifest> from_json(const json& value) {
  const auto members = TRY(Members<11>::of(value, kManifestMembers));
  Manifest manifest;
  manifest.format_version = static_cast<std::uint16_t>(
      TRY(read_uint(members.required(0), std::numeric_limits<std::uint16_t>::max())));
  manifest.node_id = TRY(read_id<NodeId>(members.required(1)));
  manifest.version_id = TRY(read_id<VersionId>(members.required(2)));
  manifest.file_size = TRY(read_u64(members.required(3)));
  manifest.chunk_count = TRY(read_u64(members.required(4)));
  const json* chunks = TRY(members.required(5));
  if (!chunks->is_array()) return std::unexpected(ManifestError::malformed());
  manifest.chunks.reserve(chunks->size());
  for (const json& chunk : *chunks) manifest.chunks.push_back(TRY(chunk_from_json(chunk)));
  if (const json* mime = members.optional(6)) manifest.mime_type = TRY(read_text(mime));
  if (const json* device = members.optional(7)) {
    manifest.created_by_device = TRY(read_id<DeviceId>(device));
  }
  if (const json* parent = members.optional(8)) {
    manifest.parent_version = TRY(read_id<VersionId>(parent));
  }
  manifest.content_key_ref = TRY(read_text(members.required(9)));
  if (const json* meta = members.optional(10)) manifest.local_meta = *meta;
  return manifest;
}

namespace {

error::Result<Manifest> read_events(crypto::ByteView text,
                                    const crypto::jsonguard::JsonLimits& limits,
                                    const TakeEntry* take) {
  ManifestSax reader(text.size(), take);
  TRY(map_error(crypto::jsonguard::parse_hardened_sax(text, limits, reader),
                ManifestError::from_crypto));
  return std::move(reader).finish();
}

}  // namespace

error::Result<Manifest> parse_json(crypto::ByteView text,
                                   const crypto::jsonguard::JsonLimits& limits) {
  return read_events(text, limits, nullptr);
}

error::Result<Manifest> parse_json(crypto::ByteView text,
                                   const crypto::jsonguard::JsonLimits& limits,
                                   const TakeEntry& take) {
  return read_events(text, limits, &take);
}

error::Result<Manifest> reread_json(crypto::ByteView text, const TakeEntry& take) {
  ManifestSax reader(text.size(), &take);
  const auto* chars = reinterpret_cast<const char*>(text.data());
  bool read = false;
  try {
    // The reader the hardened parse hands the text to, called as it calls it.
    read = json::sax_parse(chars, chars + text.size(), &reader);
  } catch (const std::exception&) {
    read = false;  // cannot happen to an accepted text; reported as if it were no manifest
  }
  if (!read) return std::unexpected(ManifestError::malformed());
  return std::move(reader).finish();
}

}  // namespace tamblorix::manifest::format
