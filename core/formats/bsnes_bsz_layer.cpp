#include "formats/bsnes_bsz_layer.h"

#include <algorithm>

#include "formats/deflate_streams.h"
#include "formats/layers.h"

namespace quill {
namespace {

// The ZIP that bsnes v115 writes (nall's Encode::ZIP): a local header and the stored bytes
// of each member, then the central directory, an entry a member, then its end record,
// with no extra fields, no comments, no data descriptors and nothing compressed.
constexpr std::string_view kLocalMagic = "PK\x03\x04";
constexpr std::string_view kCentralMagic = "PK\x01\x02";
constexpr std::string_view kEndMagic = "PK\x05\x06";
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
// Each member is a bsnes state: its signature, the sizes of the serializer's and the
// preview's run-length coding, then the two.
constexpr std::uint32_t kStateSignature = 0x5A220000;
constexpr std::size_t kStateHeaderSize = 12;
// A run-length coding: the size it decodes to (u64), then runs: c < 128 is c + 1 bytes
// as they are, c >= 128 one byte repeated (c & 127) + 4 times.
constexpr std::size_t kLiteralsMost = 128;
constexpr std::size_t kRepeatLeast = 4;
constexpr std::size_t kRepeatMost = 127 + kRepeatLeast;

struct Member {
  std::size_t local = 0;  // where its local header starts
  std::size_t data = 0;   // where its bytes start
  std::size_t size = 0;
  std::string name;
  std::size_t central = 0;  // where its central directory entry starts
};

struct Archive {
  std::vector<Member> members;
  std::size_t central = 0;  // where the central directory starts
  std::size_t end = 0;      // where its end record starts
};

// A name that bsnes gives a state: "Quick/..." or "Managed/...", ending in ".bst".
bool isStateName(std::string_view name) {
  return (name.starts_with("Quick/") || name.starts_with("Managed/")) && name.ends_with(".bst") &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool isQuickSlot(std::string_view name) {
  constexpr std::string_view kPrefix = "Quick/Slot ";
  if (!name.starts_with(kPrefix) || !name.ends_with(".bst")) return false;
  const std::string_view number = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string named(const Member& member) {
  return "its member '" + member.name + "'";
}

// The member a choice names: a number is that quick slot ("1" is "Quick/Slot 1.bst"),
// any other text a member's whole name.
std::string memberName(std::string_view chosen) {
  const bool number =
      std::all_of(chosen.begin(), chosen.end(), [](char c) { return c >= '0' && c <= '9'; });
  return number ? "Quick/Slot " + std::string(chosen) + ".bst" : std::string(chosen);
}

// The member chosen, the last of its name; without a choice the newest quick slot, the
// last "Quick/Slot N.bst", since bsnes writes the archive anew on every save with the
// state it saves last.
std::vector<Member>::const_reverse_iterator chosenMember(const Archive& archive,
                                                         std::string_view chosen) {
  const std::string name = chosen.empty() ? std::string() : memberName(chosen);
  return std::find_if(archive.members.rbegin(), archive.members.rend(), [&](const Member& member) {
    return name.empty() ? isQuickSlot(member.name) : member.name == name;
  });
}

// Takes the ZIP apart, every field as bsnes writes it and every CRC-32 checked.
Status readArchive(Bytes file, Archive& archive) {
  std::size_t pos = 0;
  while (startsWith(file.subspan(pos), kLocalMagic)) {
    if (file.size() - pos < kLocalSize)
      return Status::failure("the archive ends inside a member's header" + at(pos));
    Member member;
    member.local = pos;
    const std::size_t nameSize = le16(file, pos + 26);
    const std::uint32_t crc = le32(file, pos + 14);
    const std::uint32_t size = le32(file, pos + 22);
    if (le16(file, pos + 6) != 0 || le16(file, pos + 8) != 0 || le32(file, pos + 18) != size ||
        le16(file, pos + 28) != 0) {
      return Status::failure(
          "a member is not stored as bsnes stores it (no flags, no compression, no extra "
          "field)" +
          at(pos));
    }
    if (file.size() - pos - kLocalSize < nameSize)
      return Status::failure("the archive ends inside a member's name" + at(pos));
    const Bytes name = file.subspan(pos + kLocalSize, nameSize);
    member.name.assign(name.begin(), name.end());
    member.data = pos + kLocalSize + nameSize;
    if (file.size() - member.data < size) {
      return Status::failure(named(member) + " of " + std::to_string(size) +
                             " bytes runs past the end");
    }
    member.size = size;
    if (!isStateName(member.name)) {
      return Status::failure(named(member) +
                             " is none of bsnes's states (Quick/NAME.bst, Managed/NAME.bst)");
    }
    const Bytes data = file.subspan(member.data, size);
    if (crc32Of(data) != crc) return Status::failure(named(member) + " fails its CRC-32");
    if (size < kStateHeaderSize || le32(data, 0) != kStateSignature ||
        kStateHeaderSize + std::uint64_t{le32(data, 4)} + le32(data, 8) != size) {
      return Status::failure(named(member) +
                             " is not a bsnes v115 state (its signature 0x5A220000 and two "
                             "codings that fill it)");
    }
    archive.members.push_back(std::move(member));
    pos += kLocalSize + nameSize + size;
  }
  if (archive.members.empty()) return Status::failure("the archive holds no member");
  archive.central = pos;
  for (Member& member : archive.members) {
    const Bytes local = file.subspan(member.local, kLocalSize);
    if (file.size() - pos < kCentralSize || !startsWith(file.subspan(pos), kCentralMagic))
      return Status::failure("the archive's directory does not follow its members" + at(pos));
    const Bytes entry = file.subspan(pos, kCentralSize);
    // The entry names what the local header does: flags, method, time, date, CRC-32,
    // sizes and the name's size (entry bytes 8 to 30 are local bytes 6 to 28), with no
    // extra field, comment or disk, and where the member's header is.
    const bool same = std::equal(entry.begin() + 8, entry.begin() + 30, local.begin() + 6);
    const std::size_t nameSize = le16(entry, 28);
    if (!same || le16(entry, 30) != 0 || le16(entry, 32) != 0 || le16(entry, 34) != 0 ||
        le32(entry, 42) != member.local || file.size() - pos - kCentralSize < nameSize ||
        !std::equal(member.name.begin(), member.name.end(),
                    file.begin() + static_cast<std::ptrdiff_t>(pos + kCentralSize))) {
      return Status::failure("the archive's directory entry of '" + member.name +
                             "' does not name the member as its header does" + at(pos));
    }
    member.central = pos;
    pos += kCentralSize + nameSize;
  }
  archive.end = pos;
  if (file.size() - pos != kEndSize || !startsWith(file.subspan(pos), kEndMagic)) {
    return Status::failure("the archive's directory is not followed by its end record alone" +
                           at(pos));
  }
  const std::size_t count = archive.members.size();
  if (le16(file, pos + 4) != 0 || le16(file, pos + 6) != 0 || le16(file, pos + 8) != count ||
      le16(file, pos + 10) != count || le32(file, pos + 12) != archive.end - archive.central ||
      le32(file, pos + 16) != archive.central || le16(file, pos + 20) != 0) {
    return Status::failure("the archive's end record does not name its directory" + at(pos));
  }
  return {};
}

// Undoes the run-length coding of the serializer, which must decode to exactly the size
// it names from exactly its bytes.
Status runLengthDecode(Bytes coded, std::vector<std::uint8_t>& out) {
  if (coded.size() < 8) return Status::failure("its serializer's coding ends early");
  const std::uint64_t size = le64(coded, 0);
  if (size > kMaxDecodedSize)
    return Status::failure("its serializer names " + std::to_string(size) + " bytes, too many");
  out.clear();
  out.reserve(static_cast<std::size_t>(size));
  std::size_t pos = 8;
  while (out.size() < size) {
    if (pos == coded.size()) return Status::failure("its serializer's coding ends early");
    const std::uint8_t c = coded[pos++];
    const std::size_t count = c < 128 ? c + std::size_t{1} : (c & 127U) + kRepeatLeast;
    const std::size_t bytes = c < 128 ? count : 1;
    if (coded.size() - pos < bytes) return Status::failure("its serializer's coding ends early");
    if (size - out.size() < count) {
      return Status::failure("its serializer's coding runs past the " + std::to_string(size) +
                             " bytes it names");
    }
    if (c < 128) {
      out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(pos),
                 coded.begin() + static_cast<std::ptrdiff_t>(pos + count));
    } else {
      out.insert(out.end(), count, coded[pos]);
    }
    pos += bytes;
  }
  if (pos != coded.size()) return Status::failure("bytes follow its serializer's coding");
  return {};
}

// The most that a coding of size bytes takes: its size, and one byte more for every run of
// up to 128 bytes as they are (a repeat takes fewer bytes than it stands for).
std::size_t runLengthBound(std::size_t size) {
  return 8 + size + size / kLiteralsMost + 1;
}

// Codes bytes as bsnes does (nall's Encode::RLE of bytes), after what out holds: a run of 4
// or more alike, up to 131, is one repeat; the bytes between runs go as they are, up to 128
// at a time.
void runLengthEncode(Bytes in, std::vector<std::uint8_t>& out) {
  for (unsigned i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(std::uint64_t{in.size()} >> (8U * i)));
  std::size_t base = 0;
  std::size_t skip = 0;
  const auto flush = [&] {
    out.push_back(static_cast<std::uint8_t>(skip - 1));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(base),
               in.begin() + static_cast<std::ptrdiff_t>(base + skip));
    base += skip;
    skip = 0;
  };
  while (base + skip < in.size()) {
    std::size_t same = 1;
    for (std::size_t at = base + skip + 1; at < in.size(); ++at) {
      if (in[at] != in[base + skip]) break;
      if (++same == kRepeatMost) break;
    }
    if (same < kRepeatLeast) {
      if (++skip == kLiteralsMost) flush();
    } else {
      if (skip > 0) flush();
      out.push_back(static_cast<std::uint8_t>(128 | (same - kRepeatLeast)));
      out.push_back(in[base]);
      base += same;
    }
  }
  if (skip > 0) flush();
}

class BsnesBszLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "bsnes-bsz"; }
  LayerRole role() const override { return LayerRole::Compression; }
  std::string_view noun() const override { return "ZIP archive (bsnes's .bsz)"; }
  // Any ZIP is claimed, so that one that is no bsnes archive is refused saying why rather
  // than taken for a file of no known kind.
  bool claims(Bytes head) const override { return startsWith(head, kLocalMagic); }

  Status decode(Bytes file, std::size_t, Unpacked& unpacked) const override {
    Archive archive;
    if (Status read = readArchive(file, archive); !read) return read;
    const auto newest = chosenMember(archive, unpacked.chosen);
    if (newest == archive.members.rend()) {
      std::string names;
      for (const Member& member : archive.members)
        names += (names.empty() ? "" : ", ") + member.name;
      if (!unpacked.chosen.empty()) {
        return Status::failure(
            "has no member '" + memberName(unpacked.chosen) + "'; its members are " + names,
            FailureKind::OutOfRange);
      }
      return Status::failure("the archive holds no quick slot (Quick/Slot N.bst), only " + names);
    }
    const Bytes data = file.subspan(newest->data, newest->size);
    if (Status decoded =
            runLengthDecode(data.subspan(kStateHeaderSize, le32(data, 4)), unpacked.inflated);
        !decoded) {
      return Status::failure(named(*newest) + ": " + decoded.cause());
    }
    auto packing = std::make_shared<BsnesBszPacking>();
    packing->member = static_cast<std::size_t>(archive.members.rend() - newest) - 1;
    packing->name = newest->name;
    unpacked.member = newest->name;
    packing->members = archive.members.size();
    unpacked.packing = std::move(packing);
    return {};
  }

  // The archive again, in its order: every member but the edited one as it was, the
  // edited one with its serializer coded anew and its preview as it was, its CRC-32 and
  // sizes in its header and directory entry, and every member's place in the directory.
  Status encode(Bytes source, const LayerPacking& packing, Bytes, Bytes inner,
                std::vector<std::uint8_t>& out) const override {
    Archive archive;
    if (Status read = readArchive(source, archive); !read) return read;
    const auto& bsz = static_cast<const BsnesBszPacking&>(packing);
    if (bsz.member >= archive.members.size())
      return Status::failure("the archive has no member " + bsz.name);
    const Member& edited = archive.members[bsz.member];
    const Bytes old = source.subspan(edited.data, edited.size);
    const std::uint32_t previewSize = le32(old, 8);

    // The edited member is coded straight into the new archive, which has room for the
    // longest coding from the start.
    out.clear();
    out.reserve(source.size() - edited.size + kStateHeaderSize + runLengthBound(inner.size()) +
                previewSize);
    std::vector<std::size_t> locals;
    std::uint32_t crc = 0;
    std::size_t stateSize = 0;
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
      const Member& member = archive.members[i];
      locals.push_back(out.size());
      out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(member.local),
                 source.begin() + static_cast<std::ptrdiff_t>(member.data));
      if (i == bsz.member) {
        const std::size_t header = locals.back();
        const std::size_t state = out.size();
        out.insert(out.end(), old.begin(), old.begin() + kStateHeaderSize);
        runLengthEncode(inner, out);
        putLeAt(out, state + 4, out.size() - state - kStateHeaderSize, 4);
        out.insert(out.end(), old.end() - previewSize, old.end());
        stateSize = out.size() - state;
        if (stateSize > 0xFFFFFFFFU) return Status::failure("the edited state is too large");
        crc = crc32Of(Bytes(out).subspan(state));
        putLeAt(out, header + 14, crc, 4);
        putLeAt(out, header + 18, stateSize, 4);
        putLeAt(out, header + 22, stateSize, 4);
      } else {
        out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(member.data),
                   source.begin() + static_cast<std::ptrdiff_t>(member.data + member.size));
      }
    }
    const std::size_t central = out.size();
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
      const Member& member = archive.members[i];
      const std::size_t entry = out.size();
      const std::size_t next =
          i + 1 < archive.members.size() ? archive.members[i + 1].central : archive.end;
      out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(member.central),
                 source.begin() + static_cast<std::ptrdiff_t>(next));
      if (i == bsz.member) {
        putLeAt(out, entry + 16, crc, 4);
        putLeAt(out, entry + 20, stateSize, 4);
        putLeAt(out, entry + 24, stateSize, 4);
      }
      putLeAt(out, entry + 42, locals[i], 4);
    }
    const std::size_t end = out.size();
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(archive.end), source.end());
    putLeAt(out, end + 16, central, 4);
    if (out.size() > 0xFFFFFFFFU) return Status::failure("the edited archive is too large");
    return {};
  }
};

}  // namespace

bool BsnesBszPacking::sameAs(const LayerPacking& other) const {
  const auto* bsz = dynamic_cast<const BsnesBszPacking*>(&other);
  return bsz != nullptr && bsz->member == member && bsz->name == name && bsz->members == members;
}

const BsnesBszPacking* bsnesBszPacking(const DecodedState& decoded) {
  return dynamic_cast<const BsnesBszPacking*>(decoded.packingOf(bsnesBszLayer()));
}

const FormatLayer& bsnesBszLayer() {
  static const BsnesBszLayer layer;
  return layer;
}

}  // namespace quill
