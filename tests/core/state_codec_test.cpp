// The codec of the snes9x and RetroArch containers, against states written by the test
// fixtures' own zlib writers: round trips that keep every byte, edits that change only
// the WRAM bytes edited, and strict rejection of every file that claims a container but
// does not hold together.

#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>

#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/bsnes_bsz_layer.h"
#include "formats/format_table.h"
#include "formats/gzip_layer.h"
#include "formats/layers.h"
#include "formats/mesen2_layer.h"
#include "formats/rzip_layer.h"
#include "formats/state_codec.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

// The tests pass this seed, or the seed plus a small number, to the fixtures that make bytes, so
// that a failing case can be built again and one test's data need not equal another's.
constexpr std::uint32_t kSeed = 656;

// zlib's own reading of a gzip member or zlib stream, to check an encoding by a decoder
// that is not the editor's.
ByteVector zlibInflate(const ByteVector& in) {
  // Value-initialising the stream leaves zalloc, zfree and opaque null, which tells zlib to use
  // its own allocator; inflateInit2 reads these fields. The checks in this function are EXPECT,
  // not ASSERT, because a fatal assertion returns without a value and would not compile in a
  // function that returns a ByteVector.
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 47), Z_OK);  // 32 + 15: a gzip or a zlib header
  // The buffer takes the largest payload a state may decode to, so one call to inflate is enough
  // and no loop is needed to grow the output.
  ByteVector out(kMaxDecodedSize);
  // zlib declares next_in without const unless ZLIB_CONST is defined, but inflate only reads from
  // it, so the cast leaves the caller's bytes as they are.
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH, Z_STREAM_END comes back only when the whole stream fitted into the buffer and
  // its checksum agreed: CRC-32 and length for gzip, Adler-32 for zlib. A stream cut short or too
  // long for the buffer gives another code and fails here.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out is the number of bytes written, so this drops the unused rest of the buffer and lets
  // callers compare whole vectors.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// Copies the kWramSize bytes that start at the offset the decoder found. The state must have
// decoded as a container: for a raw or ZSNES file the payload is empty, and the range would lie
// outside it.
ByteVector wramIn(const DecodedState& decoded) {
  const auto from = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
  return ByteVector(from, from + static_cast<std::ptrdiff_t>(kWramSize));
}

// A container with some WRAM bytes edited: decoded, edited, encoded and decoded again.
struct EditedContainer {
  // The first decoding, kept unedited. It serves as the template for encoding and as the "before"
  // side of the callers' comparisons.
  DecodedState decoded;
  // The whole payload after the edit, not only its WRAM, so that it can be handed to encodeState
  // and compared with again.payload directly.
  ByteVector edited;
  ByteVector encoded;
  DecodedState again;
};

// The edit must come back exactly, packed as the file was.
void editContainer(const ByteVector& file, std::span<const std::size_t> positions,
                   EditedContainer& edit) {
  // A failed ASSERT returns from this helper only, not from the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, and the result goes out through a
  // parameter because the function has to return void.
  ASSERT_TRUE(decodeState(file, edit.decoded));
  edit.edited = edit.decoded.payload;
  // Positions count from the start of WRAM, so decoded.wram is added to reach the payload. XOR
  // with a value other than zero changes a byte whatever it held, for example 0x00 to 0x5A and
  // 0x5A to 0x00. The positions must be distinct, since a second XOR would restore the byte.
  for (const std::size_t position : positions)
    edit.edited[edit.decoded.wram + position] ^= 0x5A;
  // The first decoding supplies the packing and the edited payload supplies the contents; the
  // original file itself is not passed.
  ASSERT_TRUE(encodeState(edit.decoded, edit.edited, edit.encoded));
  const Status again = decodeState(edit.encoded, edit.again);
  ASSERT_TRUE(again) << again.cause();
  // The two checks cover different things: the layout says that the packing and the place of WRAM
  // were kept, the payload that the contents survived, including the bytes outside WRAM.
  EXPECT_TRUE(edit.again.sameLayout(edit.decoded));
  EXPECT_EQ(edit.again.payload, edit.edited);
}

// An RZIP chunk's zlib stream in the file, and its part of the payload.
ByteVector chunkStream(const ByteVector& file, const RzipChunk& chunk) {
  // sourceSize counts the chunk's four-byte length field as well as its stream, so only the start
  // moves by 4. A chunk at 20 with a sourceSize of 104 has its stream in bytes 24 to 123.
  return ByteVector(
      file.begin() + static_cast<std::ptrdiff_t>(chunk.sourceStart + 4),
      file.begin() + static_cast<std::ptrdiff_t>(chunk.sourceStart + chunk.sourceSize));
}

ByteVector chunkPart(const ByteVector& payload, const RzipChunk& chunk) {
  // These offsets count in the decompressed payload, not in the file. Comparing this part with the
  // inflated chunkStream of the same chunk ties the two sets of offsets together.
  return ByteVector(
      payload.begin() + static_cast<std::ptrdiff_t>(chunk.payloadStart),
      payload.begin() + static_cast<std::ptrdiff_t>(chunk.payloadStart + chunk.payloadSize));
}

// The fixture holds no data; it exists to carry the format that GetParam returns. Both tests on it
// run once for each entry of kContainerFormats, by the instantiation below.
class ContainerRoundTrip : public ::testing::TestWithParam<StateFormat> {};

// The WRAM is made first and the file built around it, so the test knows what the decoder has to
// find without asking the codec.
TEST_P(ContainerRoundTrip, DecodesTheWramAndEncodesBackEveryByte) {
  const ByteVector wram = randomBytes(kWramSize, kSeed);
  const ByteVector file = containerOf(GetParam(), wram, kSeed);

  DecodedState decoded;
  // The right side of << is evaluated only when the assertion fails, so the second decoding runs
  // just to fetch the reason for the message.
  ASSERT_TRUE(decodeState(file, decoded)) << decodeState(file, decoded).cause();
  EXPECT_EQ(decoded.format, GetParam());
  EXPECT_EQ(wramIn(decoded), wram);

  ByteVector encoded;
  // The payload goes back in unchanged, so the encoder has to reproduce the original compressed
  // bytes as well. Compressing again with other settings would still decode correctly but would
  // fail the comparison that follows.
  ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
  EXPECT_EQ(encoded, file) << "an unchanged state must encode to the very bytes it came from";
}

TEST_P(ContainerRoundTrip, AnEditChangesOnlyTheEditedWramBytesAndKeepsThePacking) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 1);
  const ByteVector file = containerOf(GetParam(), wram, kSeed + 1);
  const std::vector<std::size_t> positions{0x656, 0x18000, kWramSize - 1};
  EditedContainer edit;
  ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
  const auto& [decoded, edited, encoded, again] = edit;

  // What the outermost layer holds, before and after the edit: the payload, or, around a
  // compression inside a wrapper (a core's state whose body is compressed, in RASTATE),
  // the bytes that compression lies in. Those change in its block alone, which keeps its
  // place and its length and holds the compression's bytes, edited as a bare one's are.
  ByteVector insideWas = decoded.payload;
  ByteVector inside = edited;
  const auto nested =
      std::find_if(decoded.layers.begin() + 1, decoded.layers.end(),
                   [](const DecodedLayer& l) { return l.layer->role() == LayerRole::Compression; });
  const FormatLayer* outer = formatStack(GetParam())->layers.front();
  if (nested != decoded.layers.end()) {
    const DecodedLayer& now =
        again.layers[static_cast<std::size_t>(nested - decoded.layers.begin())];
    const bool inFile = outer->role() != LayerRole::Compression;
    insideWas = inFile ? file : nested->enclosing;
    inside = inFile ? encoded : now.enclosing;
    ASSERT_EQ(inside.size(), insideWas.size());
    ASSERT_EQ(now.start, nested->start);
    ASSERT_EQ(now.size, nested->size);
    for (const std::uint64_t offset : changedOffsets(insideWas, inside)) {
      EXPECT_GE(offset, nested->start);
      EXPECT_LT(offset, nested->start + nested->size);
    }
    const auto blockAt = inside.begin() + static_cast<std::ptrdiff_t>(now.start);
    const ByteVector block(blockAt, blockAt + static_cast<std::ptrdiff_t>(now.size));
    DecodedState bare;
    ASSERT_TRUE(decodeState(block, bare));
    EXPECT_EQ(bare.payload, edited);
    EXPECT_EQ(bare.layers.front().layer, nested->layer);
  }
  if (outer == &gzipLayer()) {
    // The header with its file name and time is kept; zlib itself reads the result.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 24, encoded.begin()));
    EXPECT_EQ(zlibInflate(encoded), edited);
  } else if (outer == &rzipLayer()) {
    // The chunks without an edit keep their bytes; an edited one reads with zlib.
    std::size_t kept = 0;
    const auto& chunksWere = rzipPacking(decoded)->chunks;
    const auto& chunksNow = rzipPacking(again)->chunks;
    for (std::size_t c = 0; c < chunksWere.size(); ++c) {
      const auto& was = chunksWere[c];
      const auto& now = chunksNow[c];
      const std::vector<std::uint64_t> changed = changedOffsets(insideWas, inside);
      const bool edits = std::any_of(changed.begin(), changed.end(), [&](std::uint64_t p) {
        return p >= was.payloadStart && p < was.payloadStart + was.payloadSize;
      });
      if (!edits) {
        EXPECT_TRUE(
            std::equal(file.begin() + static_cast<std::ptrdiff_t>(was.sourceStart),
                       file.begin() + static_cast<std::ptrdiff_t>(was.sourceStart + was.sourceSize),
                       encoded.begin() + static_cast<std::ptrdiff_t>(now.sourceStart)));
        ++kept;
      }
      EXPECT_EQ(zlibInflate(chunkStream(encoded, now)), chunkPart(inside, now));
    }
    // A compression inside may change bytes all through its block.
    if (nested == decoded.layers.end()) {
      EXPECT_GT(kept, 0U);
    }
  } else if (outer == &mesen2ContainerLayer()) {
    // Everything before the body is kept; the body, zlib at level 1, reads with zlib.
    const std::size_t bodyAt = mesen2Packing(decoded)->prefix.size();
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                           encoded.begin()));
    const ByteVector stream(encoded.begin() + static_cast<std::ptrdiff_t>(bodyAt + 8),
                            encoded.end());
    EXPECT_EQ(stream[1], 0x01) << "FLEVEL 0, level 1";
    EXPECT_EQ(zlibInflate(stream), edited);
  } else if (outer == &mesenSCompressedLayer()) {
    // The header is kept, the parts' zlib stream at level 1 reads with zlib, and the
    // core's zeros fill the file to its old size.
    EXPECT_EQ(encoded.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kMesenSPartsAt),
                           encoded.begin()));
    EXPECT_EQ(le32(encoded, kMesenSPartsAt), edited.size());
    const std::size_t streamSize = le32(encoded, kMesenSPartsAt + 4);
    const auto stream = encoded.begin() + static_cast<std::ptrdiff_t>(kMesenSPartsAt + 8);
    EXPECT_EQ(stream[1], 0x01) << "FLEVEL 0, level 1";
    EXPECT_EQ(zlibInflate(ByteVector(stream, stream + static_cast<std::ptrdiff_t>(streamSize))),
              edited);
    EXPECT_TRUE(std::all_of(stream + static_cast<std::ptrdiff_t>(streamSize), encoded.end(),
                            [](std::uint8_t c) { return c == 0; }));
  } else if (outer == &bsnesBszLayer()) {
    // Every member but the newest quick slot kept as it was; its serializer, coded anew,
    // decodes to the edit, and its CRC-32 is its new bytes'.
    const std::vector<BszEntry> were = bszMembers(file);
    const std::vector<BszEntry> now = bszMembers(encoded);
    ASSERT_EQ(were.size(), now.size());
    for (std::size_t m = 0; m < were.size(); ++m) {
      SCOPED_TRACE(were[m].name);
      EXPECT_EQ(now[m].name, were[m].name);
      if (were[m].name == bsnesBszPacking(decoded)->name) {
        EXPECT_EQ(bsnesArchiveSerializer(now[m].bytes), edited);
        EXPECT_EQ(now[m].crc,
                  crc32(0, now[m].bytes.data(), static_cast<uInt>(now[m].bytes.size())));
      } else {
        EXPECT_EQ(now[m].bytes, were[m].bytes);
        EXPECT_EQ(now[m].crc, were[m].crc);
      }
    }
  } else if (nested == decoded.layers.end()) {
    EXPECT_EQ(changedOffsets(file, encoded).size(), 3U);
  }
}

// The last argument turns each format into the name of its test. It has to give a different name
// for each format, or GoogleTest refuses the suite.
INSTANTIATE_TEST_SUITE_P(Formats, ContainerRoundTrip, ::testing::ValuesIn(kContainerFormats),
                         [](const auto& row) {
                           std::string name(formatName(row.param));
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, so the hyphens of the format names are taken out.
                           std::erase(name, '-');
                           return name;
                         });

// An emulator compresses at a level of its own; an edit compresses the changed parts at
// the level they name, so that the header zlib wrote and the one written now agree.
TEST(ContainerLevels, AnEditIsCompressedAtTheLevelTheFileNames) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 2);
  const ByteVector snapshot = snapshotOf(snapshotBlocks(wram, kSeed + 2));
  // zlib writes levels 0 and 1 as FLEVEL 0, 2 to 5 as 1, 6 as 2 and 7 to 9 as 3. The list reaches
  // each of the four values, and three of them by two different levels.
  for (const int level : {0, 1, 3, 5, 6, 7, 9}) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE((gzip ? "gzip at level " : "RZIP at level ") + std::to_string(level));
      // The WRAM alone fills four chunks of 32 KiB, so the one-byte edit below leaves RZIP chunks
      // untouched next to the one it changes.
      const ByteVector file = gzip ? gzipOf(snapshot, level) : rzipOf(snapshot, 32 * 1024, level);
      EditedContainer edit;
      ASSERT_NO_FATAL_FAILURE(editContainer(file, std::vector<std::size_t>{0x656}, edit));
      if (gzip) {
        // Byte 8 of a gzip header is XFL, in which zlib notes the compression level roughly: 4 for
        // levels below 2, 2 for level 9 and 0 for those between.
        EXPECT_EQ(edit.encoded[8], file[8]) << "XFL";
        EXPECT_EQ(zlibInflate(edit.encoded), edit.edited);
        continue;
      }
      const auto& chunksNow = rzipPacking(edit.again)->chunks;
      for (std::size_t c = 0; c < chunksNow.size(); ++c) {
        const auto& now = chunksNow[c];
        // A chunk's stream starts after its four-byte length, so offset 5 is the stream's second
        // byte, and the shift leaves its two FLEVEL bits. A second byte of 0x9C, for example,
        // gives 2. The old and new offsets are looked up separately because chunks may have moved.
        EXPECT_EQ(edit.encoded[now.sourceStart + 5] >> 6U,
                  file[rzipPacking(edit.decoded)->chunks[c].sourceStart + 5] >> 6U)
            << "FLEVEL";
        EXPECT_EQ(zlibInflate(chunkStream(edit.encoded, now)), chunkPart(edit.edited, now));
      }
    }
  }
}

// Not being a container is no error: decodeState succeeds, names the format and leaves the payload
// empty. The caller must look at isContainer before it uses the payload or the WRAM offset.
TEST(ContainerDetection, AFileThatClaimsNoContainerIsLeftToTheRawOffsets) {
  struct Case {
    const char* name;
    ByteVector bytes;
    StateFormat format;
  };
  ByteVector zsnes = randomBytes(kStateSize, kSeed);
  const std::string_view magic = "ZSNES Save State File V";
  // Only the start of the random bytes is overwritten, so the file is recognised by its magic text
  // and by nothing that follows it.
  std::copy(magic.begin(), magic.end(), zsnes.begin());
  const std::string_view partial = "#!s9xsn";
  // The near misses matter most here. Seven characters of a magic do not make a claim, and the two
  // gzip bytes count only with method 8, deflate, after them; a method of 7 leaves the file raw.
  // An empty file must be handled without reading a byte.
  const std::vector<Case> cases{
      {"random bytes", randomBytes(kStateSize, kSeed), StateFormat::Raw},
      {"a ZSNES state", zsnes, StateFormat::Zsnes},
      {"an empty file", {}, StateFormat::Raw},
      {"part of a magic", ByteVector(partial.begin(), partial.end()), StateFormat::Raw},
      {"a gzip magic with another method", {0x1F, 0x8B, 0x07, 0, 0, 0}, StateFormat::Raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedState decoded;
    EXPECT_TRUE(decodeState(c.bytes, decoded));
    EXPECT_EQ(decoded.format, c.format);
    EXPECT_FALSE(isContainer(decoded.format));
    EXPECT_TRUE(decoded.payload.empty());
  }
}

// Writes the low byte first, at offsets at to at + width - 1, which must already exist in the
// vector; higher bytes of the value are dropped. putLe(b, 7, 5, 4) sets bytes 7 to 10 to 05 00 00
// 00.
void putLe(ByteVector& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
}

// Takes the vector by value, so the change is made to a copy and the good state can serve the next
// row of a table. Returning the copy lets a row be written as one expression.
ByteVector with(ByteVector bytes, const std::function<void(ByteVector&)>& change) {
  change(bytes);
  return bytes;
}

// A string_view made from a plain literal stops at the first zero byte. Rows whose tail holds
// zeros therefore pass a string_view with an explicit length.
ByteVector append(ByteVector bytes, std::string_view tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Drops count bytes from the end; count must not be greater than the size, which is not checked.
ByteVector cut(ByteVector bytes, std::size_t count) {
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
  return bytes;
}

// A file that claims a format but does not hold together: refused, saying why.
void expectRefused(const ByteVector& bytes, StateFormat claimed, const std::string& cause) {
  // The magic alone must already name the claimed format; otherwise the file might be passed over
  // as raw instead of being refused. The minimum keeps first() within bounds for files shorter
  // than kMagicBytes.
  EXPECT_EQ(formatByMagic(std::span(bytes).first(std::min(bytes.size(), kMagicBytes))), claimed);
  DecodedState decoded;
  const Status status = decodeState(bytes, decoded);
  ASSERT_FALSE(status);
  // Looking for a part of the reason shows that the intended check refused the file, while the
  // rest of the wording stays free to change.
  EXPECT_NE(status.cause().find(cause), std::string::npos) << status.cause();
}

// Each row starts from a file that holds together and breaks one thing, so the expected reason
// points at a single check. The rows go from the snapshot outwards, through RASTATE and gzip to
// RZIP.
TEST(ContainerDetection, AClaimedContainerThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed);
  const auto blocks = snapshotBlocks(wram, kSeed);
  const ByteVector snapshot = snapshotOf(blocks);
  const ByteVector rastate = rastateAround(snapshot, kSeed);
  const ByteVector gzip = gzipOf(snapshot);
  const ByteVector rzip = rzipOf(rastate, 64 * 1024);
  // A MEM block of the RAM block alone, 131,097 bytes: seven bytes of padding follow it.
  const ByteVector memAlone = rastateOf({{"MEM ", snapshotOf({{"RAM", wram}})}});
  // Changes a copy of the blocks and builds the snapshot anew, so the block headers fit the
  // changed contents. A row for a wrong RAM size then reaches the size check instead of failing at
  // a header.
  const auto blocksWith = [&](const std::function<void(std::vector<SnapshotBlock>&)>& change) {
    auto changed = blocks;
    change(changed);
    return snapshotOf(changed);
  };
  // Each RZIP chunk: its length field, then its zlib stream.
  const auto chunkLength = [&](std::size_t at) {
    // Only the low three of the length field's four bytes are read. That reaches just under 16
    // MiB, far beyond the compressed size of a 64 KiB chunk.
    return std::size_t{rzip[at]} | std::size_t{rzip[at + 1]} << 8U |
           std::size_t{rzip[at + 2]} << 16U;
  };
  // The RZIP header takes 20 bytes: the rows below change its version at byte 6, its chunk size at
  // 8 and its eight-byte total at 12, and 12 + 8 is where the first chunk begins.
  const std::size_t firstChunk = 20;
  const std::size_t firstChunkSize = chunkLength(firstChunk);
  std::size_t lastChunk = firstChunk;
  // Steps from length field to length field until the next chunk would start at the end of the
  // file. lastChunk is then the offset of the last chunk's length field, and cutting the file
  // there removes that chunk whole.
  while (lastChunk + 4 + chunkLength(lastChunk) < rzip.size())
    lastChunk += 4 + chunkLength(lastChunk);

  struct Case {
    const char* name;
    ByteVector bytes;
    StateFormat claimed;
    std::string cause;  // a part of the reason
  };
  // A snapshot's first block header starts at byte 14, its length digits four bytes later, and
  // block 6 is RAM. In RASTATE the first block's length is at byte 12, after an 8-byte header and
  // a four-byte tag, and the END block takes the last 8 bytes. A gzip member ends with a CRC and a
  // length of four bytes each, so its compressed data ends 9 bytes before the file's end, counting
  // that last byte.
  const std::vector<Case> cases{
      {"snapshot: version not digits", with(snapshot, [](ByteVector& b) { b[11] = 'x'; }),
       StateFormat::Snes9x, "header"},
      {"snapshot: last block cut short", cut(snapshot, 1), StateFormat::Snes9x,
       "runs past its end"},
      {"snapshot: bytes after the last block", append(snapshot, "TIM:0"), StateFormat::Snes9x,
       "ends inside a block header"},
      {"snapshot: a block without a header", append(snapshot, "tim:000001:x"), StateFormat::Snes9x,
       "no block header"},
      {"snapshot: a length that is not decimal",
       with(snapshot, [](ByteVector& b) { b[14 + 5] = 'A'; }), StateFormat::Snes9x,
       "no block header"},
      {"snapshot: wrong RAM size", blocksWith([](auto& b) { b[6].bytes.resize(1024); }),
       StateFormat::Snes9x, "holds 1024 bytes, not 131072"},
      {"snapshot: no RAM", blocksWith([](auto& b) { b.erase(b.begin() + 6); }), StateFormat::Snes9x,
       "no RAM block"},
      {"snapshot: two RAM blocks", blocksWith([](auto& b) { b.push_back(b[6]); }),
       StateFormat::Snes9x, "two RAM blocks"},
      {"RASTATE: version 2", with(rastate, [](ByteVector& b) { b[7] = 2; }), StateFormat::RetroArch,
       "version 2"},
      {"RASTATE: no END block", cut(rastate, 8), StateFormat::RetroArch, "without its END"},
      {"RASTATE: END not empty", with(rastate, [](ByteVector& b) { b[b.size() - 4] = 1; }),
       StateFormat::RetroArch, "END block is not empty"},
      {"RASTATE: bytes after END", append(rastate, "\x01\x02"), StateFormat::RetroArch,
       "follow the END block"},
      {"RASTATE: MEM longer than the file",
       with(rastate, [](ByteVector& b) { putLe(b, 12, b.size(), 4); }), StateFormat::RetroArch,
       "runs past the end"},
      {"RASTATE: MEM block's padding cut off", cut(memAlone, 7 + 8), StateFormat::RetroArch,
       "runs past the end"},
      {"RASTATE: MEM one byte short of its snapshot",
       with(rastate, [&](ByteVector& b) { putLe(b, 12, snapshot.size() - 1, 4); }),
       StateFormat::RetroArch, "runs past its end"},
      {"RASTATE: no MEM block", rastateOf({{"ACHV", randomBytes(40, kSeed)}}),
       StateFormat::RetroArch, "no MEM block"},
      {"RASTATE: two MEM blocks", rastateOf({{"MEM ", snapshot}, {"MEM ", snapshot}}),
       StateFormat::RetroArch, "two MEM blocks"},
      {"RASTATE: another core's state", rastateOf({{"MEM ", randomBytes(4096, kSeed)}}),
       StateFormat::RetroArch, "another core"},
      {"gzip: CRC error", with(gzip, [](ByteVector& b) { b[b.size() - 8] ^= 1; }),
       StateFormat::Snes9xGzip, "CRC does not match"},
      {"gzip: wrong length", with(gzip, [](ByteVector& b) { b[b.size() - 1] ^= 1; }),
       StateFormat::Snes9xGzip, "length does not match"},
      {"gzip: truncated data", cut(gzip, 100), StateFormat::Snes9xGzip, "ends early"},
      {"gzip: truncated trailer", cut(gzip, 3), StateFormat::Snes9xGzip, "ends early"},
      {"gzip: the data's last byte missing",
       with(gzip, [](ByteVector& b) { b.erase(b.end() - 9); }), StateFormat::Snes9xGzip,
       "ends early"},
      {"gzip: a length one short",
       with(gzip, [&](ByteVector& b) { putLe(b, b.size() - 4, snapshot.size() - 1, 4); }),
       StateFormat::Snes9xGzip, "length does not match"},
      {"gzip: a length one over",
       with(gzip, [&](ByteVector& b) { putLe(b, b.size() - 4, snapshot.size() + 1, 4); }),
       StateFormat::Snes9xGzip, "length does not match"},
      {"gzip: more than a state may hold", gzipOf(ByteVector(kMaxDecodedSize + 1, 7)),
       StateFormat::Snes9xGzip, "more than"},
      {"gzip: bytes after the member", append(gzip, "x"), StateFormat::Snes9xGzip,
       "follow the gzip data"},
      {"gzip: unknown flags", with(gzip, [](ByteVector& b) { b[3] |= 0x20; }),
       StateFormat::Snes9xGzip, "unknown flags"},
      {"gzip: name never ends", ByteVector{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'},
       StateFormat::Snes9xGzip, "header ends early"},
      {"gzip: damaged data",
       with(gzip,
            [](ByteVector& b) {
              b[40] ^= 0xFF;
              b[41] ^= 0xFF;
            }),
       StateFormat::Snes9xGzip, ""},
      {"gzip: not a snapshot", gzipOf(randomBytes(5000, kSeed)), StateFormat::Snes9xGzip,
       "holds neither a snes9x snapshot nor a mednafen state"},
      {"gzip: a RetroArch state inside", gzipOf(rastate), StateFormat::Snes9xGzip,
       "holds neither a snes9x snapshot nor a mednafen state"},
      {"RZIP: version 2", with(rzip, [](ByteVector& b) { b[6] = 2; }), StateFormat::RetroArchRzip,
       "version is not 1"},
      {"RZIP: chunk size 0", with(rzip, [](ByteVector& b) { putLe(b, 8, 0, 4); }),
       StateFormat::RetroArchRzip, "chunk size is 0"},
      {"RZIP: truncated chunk", cut(rzip, 10), StateFormat::RetroArchRzip, "truncated"},
      {"RZIP: the last chunk missing",
       ByteVector(rzip.begin(), rzip.begin() + static_cast<std::ptrdiff_t>(lastChunk)),
       StateFormat::RetroArchRzip, "is missing"},
      {"RZIP: a total beyond its chunks",
       with(rzip, [&](ByteVector& b) { putLe(b, 12, rastate.size() + 1, 8); }),
       StateFormat::RetroArchRzip, "bytes, not"},
      {"RZIP: a chunk longer than the total",
       with(rzip, [&](ByteVector& b) { putLe(b, 12, rastate.size() - 1, 8); }),
       StateFormat::RetroArchRzip, "decompresses to more than"},
      {"RZIP: a chunk's stream one byte short",
       with(rzip,
            [&](ByteVector& b) {
              // Shortens the length field together with the stream, so the next chunk still begins
              // where this one says it ends. With a length of 100 the field becomes 99 and byte
              // 123 goes. Changing the field alone would also throw off the chunks that follow.
              putLe(b, firstChunk, firstChunkSize - 1, 4);
              // The field was written first, but it lies before the erased byte, so the offset
              // computed from the original length still holds.
              b.erase(b.begin() + static_cast<std::ptrdiff_t>(firstChunk + 4 + firstChunkSize - 1));
            }),
       StateFormat::RetroArchRzip, "ends early"},
      {"RZIP: checksum error in a chunk",
       with(rzip, [&](ByteVector& b) { b[firstChunk + 4 + firstChunkSize - 1] ^= 1; }),
       StateFormat::RetroArchRzip, "damaged"},
      {"RZIP: bytes after the last chunk", append(rzip, "\x01"), StateFormat::RetroArchRzip,
       "follow the last RZIP chunk"},
      {"RZIP: too large",
       with(rzip, [](ByteVector& b) { putLe(b, 12, std::uint64_t{1} << 40U, 8); }),
       StateFormat::RetroArchRzip, "more than"},
      {"RZIP: neither a state nor a snapshot", rzipOf(randomBytes(5000, kSeed)),
       StateFormat::RetroArchRzip, "neither"},
      {"RZIP: header cut short", ByteVector(rzip.begin(), rzip.begin() + 12),
       StateFormat::RetroArchRzip, "header ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.bytes, c.claimed, c.cause);
  }
}

// The four files a core's state comes in (bare, in RZIP, in RetroArch's RASTATE, bare or
// in RZIP), by their formats.
struct CoreStateForms {
  StateFormat bare, rzip, retroarch, retroarchRzip;
};
// The values are matched to the fields by position: bare, rzip, retroarch, retroarchRzip. They
// share one type, so two of them swapped would compile and show only as a wrong format in the
// tests.
constexpr CoreStateForms kMercuryForms{StateFormat::BsnesMercury, StateFormat::BsnesMercuryRzip,
                                       StateFormat::RetroArchBsnesMercury,
                                       StateFormat::RetroArchBsnesMercuryRzip};
constexpr CoreStateForms kBsnesForms{StateFormat::Bsnes, StateFormat::BsnesRzip,
                                     StateFormat::RetroArchBsnes, StateFormat::RetroArchBsnesRzip};

// The core's state in each of its files: WRAM found, every byte kept, and an edit of one
// WRAM byte changing exactly that byte.
void expectEveryFormRoundTrips(const ByteVector& state, const CoreStateForms& forms,
                               const ByteVector& wram, std::uint32_t seed) {
  // The RZIP layer goes on last, around the RASTATE one, which is the nesting the codec has to
  // undo. One row sets 32 KiB chunks and the other keeps the default, so more than one chunk size
  // may come up.
  const std::pair<StateFormat, ByteVector> files[] = {
      {forms.bare, state},
      {forms.retroarch, rastateAround(state, seed)},
      {forms.rzip, rzipOf(state, 32 * 1024)},
      {forms.retroarchRzip, rzipOf(rastateAround(state, seed))},
  };
  for (const auto& [format, file] : files) {
    SCOPED_TRACE(formatName(format));
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, format);
    // The same WRAM is expected from each of the four files although decoded.wram differs between
    // them: the RASTATE headers push it further into the payload.
    EXPECT_EQ(wramIn(decoded), wram);
    ByteVector encoded;
    ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
    EXPECT_EQ(encoded, file);
    EditedContainer edit;
    ASSERT_NO_FATAL_FAILURE(editContainer(file, std::vector<std::size_t>{0x694}, edit));
    // Payloads are compared here, not files, because a one-byte edit can change many bytes of a
    // compressed chunk. In the payload the only difference must be at the WRAM offset plus 0x694.
    EXPECT_EQ(changedOffsets(decoded.payload, edit.again.payload),
              std::vector<std::uint64_t>{decoded.wram + 0x694});
  }
}

struct RefusedState {
  const char* name;
  ByteVector bytes;
  std::string cause;  // a part of the reason
};

// Each state refused, bare and inside RASTATE and RZIP, for its reason.
void expectRefusedInEveryForm(const std::vector<RefusedState>& cases) {
  // Builds up to two layers around each broken state. The outer layers are sound, so the reason
  // has to come from the state inside and reach the caller with its text kept, whichever layers it
  // passes through.
  for (const RefusedState& c : cases) {
    for (const bool inRastate : {false, true}) {
      for (const bool inRzip : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (inRastate ? ", in RASTATE" : "") +
                     (inRzip ? ", in RZIP" : ""));
        ByteVector file = inRastate ? rastateAround(c.bytes, kSeed) : c.bytes;
        // Wrapped after the RASTATE step, so with both flags set the RZIP holds the RASTATE and
        // not the other way round.
        if (inRzip) file = rzipOf(file);
        DecodedState decoded;
        const Status status = decodeState(file, decoded);
        // A fatal failure leaves the helper, so a state that is wrongly accepted also ends the run
        // over the remaining rows; the trace names the row and its wrapping.
        ASSERT_FALSE(status);
        EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
      }
    }
  }
}

// A bsnes-mercury state of every profile and battery RAM size a cartridge header names,
// in each of its files, with WRAM after the battery RAM.
TEST(MercuryStates, EveryProfileAndBatteryRamSizeDecodesAndEncodesBack) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 3);
  // Counted up for each combination below, so that no two states share their filler bytes and a
  // match cannot come from data left over from the one before.
  std::uint32_t seed = kSeed;
  for (const MercuryProfile& profile : kMercuryProfiles) {
    // With 0 bytes WRAM follows the part before it directly. Each larger size pushes it further
    // back, so an offset that was right for one size only would fail on the others.
    for (const std::size_t sram : {std::size_t{0}, std::size_t{2048}, std::size_t{8192},
                                   std::size_t{32768}, std::size_t{131072}}) {
      SCOPED_TRACE(profile.name + " with " + std::to_string(sram) + " bytes of SRAM");
      ++seed;
      expectEveryFormRoundTrips(mercuryStateOf(profile, sram, wram, seed), kMercuryForms, wram,
                                seed);
    }
  }
}

// A state that must be refused, and a part of the reason.
struct Refusal {
  const char* name;
  ByteVector bytes;
  std::string cause;
};

// The core loads a state of any size for its profile and reads WRAM where that size puts
// it, so every state that does not fit is refused, bare and inside RASTATE and RZIP.
TEST(MercuryStates, AStateThatDoesNotFitIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 4);
  // The offsets and sizes below belong to this profile; taking another entry of the table means
  // working them out again.
  const MercuryProfile& balanced = kMercuryProfiles[1];
  const ByteVector state = mercuryStateOf(balanced, 8192, wram, kSeed);
  // The CPU clock lies behind the battery RAM, so its place grows with it: 10915 - 10262 is 653,
  // and 8192 more gives 8845.
  const std::size_t clockAt = 10915 + 8192 - 10262;
  // Cuts the state or pads it with 0x5A while the bytes in front stay as they were. The header
  // still names the same profile, so the size is what no longer fits.
  const auto resized = [&](std::size_t size) {
    ByteVector bytes = state;
    bytes.resize(size, 0x5A);
    return bytes;
  };
  // The checks have an order that the rows rely on: version, hash and profile name are read from
  // the header, the profile gives the system's size, and what is left over must be a possible
  // battery RAM size. Only then is there a place at which to read the clock, so the clock row
  // keeps the state's size.
  expectRefusedInEveryForm({
      {"version 26", with(state, [](ByteVector& b) { b[4] = 26; }), "neither bsnes-mercury's"},
      {"a bsnes v107 header, its size where the version was",
       with(state, [&](ByteVector& b) { putLe(b, 4, b.size(), 4); }), "neither bsnes-mercury's"},
      {"another profile", with(state, [](ByteVector& b) { b[584] = 'b'; }), "profile is none"},
      {"a profile name with bytes after it", with(state, [](ByteVector& b) { b[599] = 'x'; }),
       "profile is none"},
      {"a ROM hash in capitals", with(state, [](ByteVector& b) { b[8] = 'A'; }), "hex"},
      {"cut short by a byte", resized(state.size() - 1), "not 0 or a power of two KiB"},
      {"grown by a byte", resized(state.size() + 1), "not 0 or a power of two KiB"},
      {"battery RAM of 3 KiB", resized(balanced.systemSize + 3072), "3072 bytes of battery RAM"},
      {"battery RAM of 512 bytes", resized(balanced.systemSize + 512), "512 bytes of battery RAM"},
      {"battery RAM of 1 MiB", resized(balanced.systemSize + 1024 * 1024), "battery RAM"},
      {"shorter than its profile's system", resized(balanced.systemSize - 8192),
       "375848 bytes or more"},
      {"the header cut short", resized(599), "header ends early"},
      {"a PAL clock", with(state, [&](ByteVector& b) { putLe(b, clockAt, 21281370, 4); }),
       "clock of 21281370"},
      {"made for 16 KiB of battery RAM, read as 8", resized(balanced.systemSize + 16384),
       "CPU clock"},
  });
}

// A bsnes v115 state with battery RAM of every size a cartridge header names, in each of
// its files, with WRAM after the battery RAM.
TEST(BsnesStates, EveryBatteryRamSizeDecodesAndEncodesBack) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 5);
  std::uint32_t seed = kSeed;
  // The sizes run from none to 512 KiB. The state does not name its battery RAM size, so the
  // decoder has to find each of them from the contents that follow.
  for (const std::size_t sram : {std::size_t{0}, std::size_t{1024}, std::size_t{8192},
                                 std::size_t{65536}, std::size_t{512 * 1024}}) {
    SCOPED_TRACE(std::to_string(sram) + " bytes of SRAM");
    ++seed;
    expectEveryFormRoundTrips(bsnesStateOf(sram, wram, seed), kBsnesForms, wram, seed);
  }
}

// The core loads any state of its own size and version, and nothing in it names the size
// of the battery RAM before WRAM: every "BST1" state that is not bsnes-mercury's and does
// not fit bsnes v115's layout at exactly one battery RAM size is refused, bare and inside
// RASTATE and RZIP.
TEST(BsnesStates, AStateThatDoesNotFitIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 6);
  const ByteVector state = bsnesStateOf(8192, wram, kSeed);
  // The CPU's part starts after a header of 558 bytes and the 8192 bytes of battery RAM, at 8750.
  // WRAM follows 86 bytes later, so a state without battery RAM has it at 644, a number used again
  // below.
  const std::size_t cpu = 558 + 8192;
  // Writes the vector's real length into the size field at byte 4, so that a row whose length was
  // changed is refused for its own fault and not for a size that disagrees.
  const auto sized = [](ByteVector bytes) {
    putLe(bytes, 4, bytes.size(), 4);
    return bytes;
  };
  // Clears the 16-byte version field before writing, so nothing of the longer original text stays
  // behind a shorter one. The text must not be longer than 16 bytes, or it would run into the
  // description at byte 24.
  const auto withVersion = [&](std::string_view text) {
    return with(state, [&](ByteVector& b) {
      std::fill_n(b.begin() + 8, 16, 0);
      std::copy(text.begin(), text.end(), b.begin() + 8);
    });
  };
  // The rows follow the header and then the parts behind it. Faults in the CPU, the PPU counter or
  // the battery RAM size share the reason "NTSC", because the decoder tries the possible battery
  // RAM sizes and can only say that none of them gave a fitting state.
  const std::vector<RefusedState> cases{
      {"another bsnes version", withVersion("115"), "names the version '115'"},
      {"a version with a byte after its end", withVersion(std::string_view("115.1\0x", 7)),
       "version field is not a text"},
      {"a size one byte short of the state's", with(state, [](ByteVector& b) { b[4] ^= 1; }),
       "names its size as"},
      {"cut short by a byte", ByteVector(state.begin(), state.end() - 1), "names its size as"},
      {"a description with a byte after its end", with(state, [](ByteVector& b) { b[300] = 'x'; }),
       "description"},
      {"a description without an end",
       with(state, [](ByteVector& b) { std::fill_n(b.begin() + 24, 512, 'd'); }), "description"},
      {"a flag of 2", with(state, [](ByteVector& b) { b[537] = 2; }), "flags"},
      {"an entropy of 3", with(state, [](ByteVector& b) { b[538] = 3; }), "entropy"},
      {"a PAL console's clock",
       with(state, [&](ByteVector& b) { putLe(b, cpu + 48, 21281370, 4); }), "NTSC"},
      {"a CPU flag of 2", with(state, [&](ByteVector& b) { b[cpu + 25] = 2; }), "NTSC"},
      {"a PPU counter's field of 2", with(state, [&](ByteVector& b) { b[cpu + 61] = 2; }), "NTSC"},
      {"a CPU version of 3 after WRAM",
       with(state, [&](ByteVector& b) { putLe(b, cpu + 86 + kWramSize, 3, 4); }), "NTSC"},
      {"battery RAM of 3 KiB", sized(bsnesStateOf(3072, wram, kSeed)), "NTSC"},
      {"battery RAM of 1 MiB", sized(bsnesStateOf(1024 * 1024, wram, kSeed)), "NTSC"},
      {"a CPU that fits after no battery RAM too",
       with(state,
            [&](ByteVector& b) {
              // Makes a second reading of the same state possible, with the CPU directly after the
              // header. These offsets lie in the real state's battery RAM, and masking with 1
              // turns its random bytes into flags of 0 or 1.
              for (std::size_t flag = 558 + 17; flag < 558 + 29; ++flag)
                b[flag] &= 1;
              // Puts a clock that the layout check accepts where the CPU would have it if there
              // were no battery RAM. The real one, 8192 bytes further on, stays in place.
              putLe(b, 558 + 48, 21477272, 4);
              b[558 + 60] &= 1;
              b[558 + 61] &= 1;
              // The last mark of the second reading, the CPU version behind WRAM: 644 + 131072 is
              // 131716, which lies inside the real WRAM. Now both 0 and 8 KiB fit, and the decoder
              // must refuse instead of choosing one.
              putLe(b, 644 + kWramSize, 2, 4);
            }),
       "no one place"},
      {"the header cut short", sized(ByteVector(state.begin(), state.begin() + 557)),
       "header ends early"},
      {"nothing after its magic", ByteVector{'B', 'S', 'T', '1'}, "header ends early"},
  };
  // Every one of them claims to be a bsnes v115 state, to be refused as one.
  for (const RefusedState& c : cases) {
    // Checked apart from the refusals because the helper below looks only at the reason. The
    // minimum matters for the last row, which is four bytes long.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatByMagic(std::span(c.bytes).first(std::min(c.bytes.size(), kMagicBytes))),
              StateFormat::Bsnes);
  }
  expectRefusedInEveryForm(cases);
}

// What the test cartridge computes from its records every frame (make_rom.py), which
// holds in the WRAM of any state saved while it ran.
void expectTheCartridgesComputedBytes(const ByteVector& wram) {
  // The addition is done in int, so 0xFF + 1 would be 256; the cast brings it back to 0 as it is
  // in a byte of WRAM.
  EXPECT_EQ(wram[0x1000], static_cast<std::uint8_t>(wram[0x656] + 1));
  // Four bytes from 0x694 to 0x697 appear again at 0x1001 to 0x1004. The copy shows that the
  // decoder found the true start of WRAM, since a start off by a few bytes would break these
  // relations.
  EXPECT_TRUE(std::equal(wram.begin() + 0x694, wram.begin() + 0x698, wram.begin() + 0x1001));
  // The source byte lies in the second 64 KiB and its complement in the first, for example 0x12
  // and 0xED, so this check spans both halves of WRAM.
  EXPECT_EQ(wram[0x1005], wram[0x18040] ^ 0xFFU);
}

// Where positions of WRAM lie in a decoded state whose WRAM starts at wram.
std::vector<std::uint64_t> offsetsOf(std::span<const std::size_t> positions, std::size_t wram) {
  // Keeps the order of the positions. The result is compared as a list with changedOffsets, so the
  // positions are written in ascending order wherever this is used.
  std::vector<std::uint64_t> offsets;
  for (const std::size_t position : positions)
    offsets.push_back(wram + position);
  return offsets;
}

// A state that RetroArch wrote with its savestate compression from our cartridge: of the
// format named, WRAM at wram in its payload, holding what the cartridge computes from it,
// and an edit that changes only the edited bytes of the state and packs the RZIP chunks
// without an edit as they were.
void expectARealRzipStateEditedInItsWram(const ByteVector& file, StateFormat format,
                                         std::size_t wram) {
  DecodedState decoded;
  const Status status = decodeState(file, decoded);
  ASSERT_TRUE(status) << status.cause();
  EXPECT_EQ(decoded.format, format);
  EXPECT_EQ(decoded.wram, wram);
  expectTheCartridgesComputedBytes(wramIn(decoded));

  const std::vector<std::size_t> positions{0x656, 0x694, 0x18040};
  EditedContainer edit;
  ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
  const std::vector<std::uint64_t> expected = offsetsOf(positions, decoded.wram);
  EXPECT_EQ(changedOffsets(decoded.payload, edit.again.payload), expected);
  const auto& chunksWere = rzipPacking(edit.decoded)->chunks;
  const auto& chunksNow = rzipPacking(edit.again)->chunks;
  ASSERT_EQ(chunksWere.size(), chunksNow.size());
  std::size_t kept = 0;
  for (std::size_t c = 0; c < chunksWere.size(); ++c) {
    const bool edits = std::any_of(expected.begin(), expected.end(), [&](std::uint64_t at) {
      return at >= chunksWere[c].payloadStart &&
             at < chunksWere[c].payloadStart + chunksWere[c].payloadSize;
    });
    if (!edits) {
      EXPECT_EQ(chunkStream(edit.encoded, chunksNow[c]), chunkStream(file, chunksWere[c]));
      ++kept;
    }
  }
  EXPECT_GT(kept, 0U);
}

// The states that RetroArch 1.14 wrote on bsnes v115's core from our cartridge, with its
// savestate compression (tests/data/bsnes/README.md): WRAM where the battery RAM puts it.
TEST(BsnesStates, RetroArchsOwnStatesOfOurCartridgeAreEditedInTheirWram) {
  struct Real {
    const char* file;
    std::size_t sram;
  };
  for (const Real& real : {Real{"plain.state", 0}, Real{"sram-8k.state", 8192}}) {
    SCOPED_TRACE(real.file);
    expectARealRzipStateEditedInItsWram(realState("bsnes", real.file),
                                        StateFormat::RetroArchBsnesRzip, 16 + 644 + real.sram);
  }
}

// The states that RetroArch 1.14 wrote from our cartridge, with its savestate compression,
// on the cores that Debian does not package (tests/data/EMULATOR/README.md), each edited
// in its WRAM: where bsnes-hd's battery RAM puts it (bsnes v115's layout), where
// bsnes2014's puts it (bsnes-mercury's), and before the battery RAM in snes9x2002's,
// the snes9x2005 cores' and Mesen-S's. RASTATE's MEM block starts at 16.
TEST(RetroArchCoreStates, RetroArchsOwnStatesOfOurCartridgeAreEditedInTheirWram) {
  struct Real {
    const char* emulator;
    const char* file;
    const char* format;
    std::size_t wram;
  };
  const Real reals[] = {
      {"bsnes-hd", "plain.state", "retroarch-bsnes-rzip", 644},
      {"bsnes-hd", "sram-8k.state", "retroarch-bsnes-rzip", 644 + 8192},
      {"bsnes2014", "performance-plain.state", "retroarch-bsnes-mercury-rzip", 10915},
      {"bsnes2014", "performance-sram-8k.state", "retroarch-bsnes-mercury-rzip", 10915 + 8192},
      {"bsnes2014", "accuracy-plain.state", "retroarch-bsnes-mercury-rzip", 10915},
      {"bsnes2014", "accuracy-sram-8k.state", "retroarch-bsnes-mercury-rzip", 10915 + 8192},
      {"snes9x2002", "plain.state", "retroarch-snes9x2002-rzip", 68708},
      {"snes9x2002", "sram-8k.state", "retroarch-snes9x2002-rzip", 68708},
      {"snes9x2005", "plain.state", "retroarch-snes9x2005-rzip", kSnes9x2005Wram},
      {"snes9x2005", "sram-8k.state", "retroarch-snes9x2005-rzip", kSnes9x2005Wram},
      {"snes9x2005-plus", "plain.state", "retroarch-snes9x2005-plus-rzip", kSnes9x2005Wram},
      {"snes9x2005-plus", "sram-8k.state", "retroarch-snes9x2005-plus-rzip", kSnes9x2005Wram},
      {"mesen-s", "plain.state", "retroarch-mesen-s-rzip", 135},
      {"mesen-s", "sram-8k.state", "retroarch-mesen-s-rzip", 135},
  };
  for (const Real& real : reals) {
    SCOPED_TRACE(std::string(real.emulator) + "/" + real.file);
    expectARealRzipStateEditedInItsWram(realState(real.emulator, real.file),
                                        StateFormat{real.format}, 16 + real.wram);
  }
}

// The archives that the standalone bsnes v115 wrote beside our cartridge
// (tests/data/bsnes-bsz/README.md): the newest quick slot is the last "Quick/Slot N.bst"
// in the archive's order (slot 1 in plain.bsz, saved again after slot 2, before the undo
// state), its WRAM where the battery RAM puts it; an edit keeps every other member byte
// for byte, and an edit undone gives back bsnes's very archive, as the serializer is coded
// again as bsnes codes it.
TEST(BsnesArchives, TheRealEmulatorsArchivesAreEditedInTheirNewestQuickSlot) {
  struct Real {
    const char* file;
    std::size_t sram;
    std::size_t member;
  };
  for (const Real& real : {Real{"plain.bsz", 0, 1}, Real{"sram-8k.bsz", 8192, 0}}) {
    SCOPED_TRACE(real.file);
    const ByteVector file = realState("bsnes-bsz", real.file);
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat{"bsnes-bsz"});
    EXPECT_EQ(decoded.wram, 644 + real.sram);
    ASSERT_NE(bsnesBszPacking(decoded), nullptr);
    EXPECT_EQ(bsnesBszPacking(decoded)->name, "Quick/Slot 1.bst");
    EXPECT_EQ(bsnesBszPacking(decoded)->member, real.member);
    expectTheCartridgesComputedBytes(wramIn(decoded));

    const std::vector<std::size_t> positions{0x656, 0x694, 0x18040};
    EditedContainer edit;
    ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
    EXPECT_EQ(changedOffsets(decoded.payload, edit.again.payload),
              offsetsOf(positions, decoded.wram));
    const std::vector<BszEntry> were = bszMembers(file);
    const std::vector<BszEntry> now = bszMembers(edit.encoded);
    ASSERT_EQ(were.size(), now.size());
    for (std::size_t m = 0; m < were.size(); ++m) {
      SCOPED_TRACE(were[m].name);
      EXPECT_EQ(now[m].name, were[m].name);
      EXPECT_EQ(now[m].bytes == were[m].bytes, m != real.member);
      EXPECT_EQ(now[m].crc, crc32(0, now[m].bytes.data(), static_cast<uInt>(now[m].bytes.size())));
      // The preview after the serializer's coding is bsnes's.
      const std::size_t preview = le32(were[m].bytes, 8);
      EXPECT_TRUE(std::equal(were[m].bytes.end() - static_cast<std::ptrdiff_t>(preview),
                             were[m].bytes.end(),
                             now[m].bytes.end() - static_cast<std::ptrdiff_t>(preview)));
    }
    ByteVector undone;
    ASSERT_TRUE(encodeState(edit.again, decoded.payload, undone));
    EXPECT_EQ(undone, file);
  }
}

// An archive is taken only when it is a ZIP as bsnes writes it, every member a bsnes v115
// state whose CRC-32 holds, with a quick slot whose serializer's coding fills exactly
// its size; every other one is refused, saying why.
TEST(BsnesArchives, AnArchiveThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 11);
  const ByteVector serializer = bsnesStateOf(0, wram, kSeed);
  const ByteVector state = bsnesArchiveStateOf(serializer, randomBytes(32, kSeed));
  const ByteVector undo = bsnesArchiveStateOf(randomBytes(700, kSeed), {});
  const ByteVector archive = bszOf({{"Quick/Slot 1.bst", state}});
  const std::size_t slotData = 30 + 16;  // after the local header and "Quick/Slot 1.bst"
  const std::size_t central = slotData + state.size();
  const std::size_t end = central + 46 + 16;
  // A serializer coded otherwise, in an archive of its own.
  const auto coded = [&](const std::function<void(ByteVector&)>& change) {
    ByteVector coding = runLengthOf(serializer);
    change(coding);
    ByteVector member;
    for (const std::uint32_t value : {0x5A220000U, static_cast<std::uint32_t>(coding.size()), 0U})
      for (unsigned i = 0; i < 4; ++i)
        member.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
    member.insert(member.end(), coding.begin(), coding.end());
    return bszOf({{"Quick/Slot 1.bst", member}});
  };
  const std::vector<Refusal> cases{
      {"a CRC-32 that does not hold", with(archive, [&](ByteVector& b) { b[slotData + 100] ^= 1; }),
       "fails its CRC-32"},
      {"a deflated member", with(archive, [](ByteVector& b) { b[8] = 8; }),
       "not stored as bsnes stores it"},
      {"a member with a data descriptor", with(archive, [](ByteVector& b) { b[6] = 8; }),
       "not stored as bsnes stores it"},
      {"a member that is no state", bszOf({{"Quick/Slot 1.bst", state}, {"notes.txt", undo}}),
       "'notes.txt' is none of bsnes's states"},
      {"a member of another signature",
       bszOf({{"Quick/Slot 1.bst", with(state, [](ByteVector& b) { b[0] = 1; })}}),
       "not a bsnes v115 state"},
      {"a member whose codings do not fill it", bszOf({{"Quick/Slot 1.bst", append(state, "x")}}),
       "not a bsnes v115 state"},
      {"no quick slot", bszOf({{"Quick/Undo.bst", undo}, {"Managed/Boss.bst", undo}}),
       "no quick slot (Quick/Slot N.bst), only Quick/Undo.bst, Managed/Boss.bst"},
      {"cut inside its member", cut(archive, archive.size() - slotData - 10), "runs past the end"},
      {"no directory",
       ByteVector(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(central)),
       "directory does not follow"},
      {"a directory entry at another offset",
       with(archive, [&](ByteVector& b) { b[central + 42] = 1; }), "does not name the member"},
      {"a directory entry of another CRC-32",
       with(archive, [&](ByteVector& b) { b[central + 16] ^= 1; }), "does not name the member"},
      {"an end record naming another directory",
       with(archive, [&](ByteVector& b) { b[end + 16] ^= 1; }), "end record"},
      {"a comment after the end record", append(archive, "x"), "end record alone"},
      {"a serializer's coding cut short", coded([](ByteVector& c) { c.pop_back(); }), "ends early"},
      {"a serializer's coding with a byte after it", coded([](ByteVector& c) { c.push_back(0); }),
       "bytes follow"},
      {"a serializer's coding past its size", coded([](ByteVector& c) { c[0] -= 1; }),
       "runs past the"},
      {"a serializer that is no bsnes v115 state",
       bszOf({{"Quick/Slot 1.bst", bsnesArchiveStateOf(randomBytes(900, kSeed), {})}}),
       "bsnes v115"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.bytes, StateFormat{"bsnes-bsz"}, c.cause);
  }
}

// The bsnes-hd beta core writes bsnes v115's layout under the version text "114.2": read
// in each of its files, with every byte of it, the version among them, written back.
TEST(BsnesStates, TheBsnesHdBetasVersionIsReadAndKept) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 7);
  for (const std::size_t sram : {std::size_t{0}, std::size_t{8192}}) {
    SCOPED_TRACE(std::to_string(sram) + " bytes of SRAM");
    const ByteVector state = bsnesStateOf(sram, wram, kSeed, kBsnesSystemSize - 2, "114.2");
    expectEveryFormRoundTrips(state, kBsnesForms, wram, kSeed);
  }
}

// snes9x2002's snapshot is known by its own magic and version, and holds snes9x's blocks:
// one that does not hold together is refused, bare and inside RASTATE and RZIP.
TEST(Snes9x2002States, ASnapshotThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 8);
  const ByteVector snapshot = snes9x2002SnapshotOf(wram, kSeed);
  const auto ramAt = static_cast<std::size_t>(
      std::search(snapshot.begin(), snapshot.end(), wram.begin(), wram.end()) - snapshot.begin());
  const std::vector<RefusedState> cases{
      {"a version of letters", with(snapshot, [](ByteVector& b) { b[10] = 'x'; }),
       "not \"#!snes9x:NNNN\""},
      {"no line feed after its version", with(snapshot, [](ByteVector& b) { b[13] = ' '; }),
       "and a line feed"},
      {"a RAM block a byte short", with(snapshot, [&](ByteVector& b) { b[ramAt - 2] = '1'; }),
       "RAM block holds 131071 bytes"},
      {"cut inside its last block", cut(snapshot, 3), "runs past its end"},
      {"a block header that is none", with(snapshot, [](ByteVector& b) { b[17] = '-'; }),
       "no block header"},
      {"nothing after its header", ByteVector(snapshot.begin(), snapshot.begin() + 14),
       "no RAM block"},
  };
  for (const RefusedState& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatByMagic(std::span(c.bytes).first(kMagicBytes)), StateFormat{"snes9x2002"});
  }
  expectRefusedInEveryForm(cases);
}

// A snes9x2005 state has no magic: it is known inside RetroArch's wrappers by its size
// alone, and taken only when the fields of the core's structures that its source fixes
// hold; every other one is refused, in RASTATE and RZIP, and a state of another size
// (a 32-bit build's) is none of the two cores'.
TEST(Snes9x2005States, AStateWhoseStructuresDoNotFitIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 9);
  const ByteVector state = snes9x2005StateOf(wram, kSeed);
  const auto u64 = [&](std::size_t at, std::uint64_t value) {
    return with(state, [=](ByteVector& b) { putLe(b, at, value, 8); });
  };
  const std::vector<RefusedState> cases{
      {"a CPU flag of 2", with(state, [](ByteVector& b) { b[7] = 2; }), "CPU's flags"},
      {"line 312", u64(72, 312), "line is past"},
      {"a memory speed not half its double", u64(88, 17), "memory speed"},
      {"a memory speed of 0", with(u64(80, 0), [](ByteVector& b) { putLe(b, 88, 0, 8); }),
       "memory speed"},
      {"no opcode table", u64(136, 0), "opcode table"},
      {"an opcode table past user space", u64(136, 0xFFFF800000001000ULL), "opcode table"},
      {"an executing flag of 2", with(state, [](ByteVector& b) { b[164] = 2; }), "executing"},
      {"BG mode 8", with(state, [](ByteVector& b) { b[192] = 8; }), "BG mode"},
      {"brightness 16", with(state, [](ByteVector& b) { b[194] = 16; }), "brightness"},
      {"a screen 225 lines high", with(state, [](ByteVector& b) { putLe(b, 192 + 2154, 225, 2); }),
       "screen height"},
      {"DMA channel 7 in mode 8", with(state, [](ByteVector& b) { b[2972 + 7 * 22 + 3] = 8; }),
       "DMA channel 7"},
      {"a byte short (another build's)", cut(state, 1), "holds neither"},
      {"a byte more", append(state, "x"), "holds neither"},
  };
  for (const RefusedState& c : cases) {
    for (const bool inRzip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inRzip ? ", in RZIP" : ""));
      ByteVector file = rastateAround(c.bytes, kSeed);
      if (inRzip) file = rzipOf(file);
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      ASSERT_FALSE(status);
      EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
      EXPECT_NE(status.cause().find(c.cause == "holds neither" ? "a state of another core"
                                                               : "snes9x2005 state"),
                std::string::npos)
          << status.cause();
    }
  }
  // Of plus's size, the same structures are plus's.
  DecodedState plus;
  ASSERT_TRUE(
      decodeState(rastateAround(snes9x2005StateOf(wram, kSeed, kSnes9x2005PlusSize), kSeed), plus));
  EXPECT_EQ(plus.format, StateFormat{"retroarch-snes9x2005-plus"});
  EXPECT_EQ(plus.wram, 16 + kSnes9x2005Wram);
  // Bare, with no magic, it claims nothing and stays a file of no known kind.
  EXPECT_EQ(formatByMagic(std::span(state).first(kMagicBytes)), StateFormat::Raw);
}

// A snes9x2005 state stored bare (RetroArch with its savestate compression off and no
// RASTATE, other libretro frontends): the MEM block of the states that RetroArch wrote
// from our cartridge, told by its exact size and by its structures' fields, and edited in
// its WRAM alone. A file of that size whose fields do not hold, or of a size one byte off,
// stays a file of no known kind, as it was; a ZSNES state of that size stays ZSNES's.
TEST(Snes9x2005States, ABareStateIsToldByItsSizeAndItsFieldsAndEditedInItsWramAlone) {
  for (const char* emulator : {"snes9x2005", "snes9x2005-plus"}) {
    SCOPED_TRACE(emulator);
    const StateFormat format{emulator};
    const ByteVector state = realState(emulator, "bare-plain.state");
    // It is the MEM block of the RASTATE that RetroArch wrote (its END block follows).
    DecodedState wrapped;
    ASSERT_TRUE(decodeState(realState(emulator, "plain.state"), wrapped));
    ASSERT_GE(wrapped.payload.size(), 16 + state.size());
    EXPECT_TRUE(std::equal(state.begin(), state.end(), wrapped.payload.begin() + 16));

    const auto head = [](const ByteVector& bytes) {
      return std::span(bytes).first(std::min(bytes.size(), kindHeadBytes(bytes.size())));
    };
    EXPECT_EQ(kindHeadBytes(state.size()), 3148U);
    EXPECT_EQ(formatByMagic(head(state), state.size()), format);
    // Of its first bytes, fewer than its structures tell nothing.
    EXPECT_EQ(formatByMagic(std::span(state).first(3147), state.size()), StateFormat::Raw);
    DecodedState decoded;
    const Status status = decodeState(state, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, format);
    EXPECT_EQ(decoded.wram, kSnes9x2005Wram);
    expectTheCartridgesComputedBytes(wramIn(decoded));

    const std::vector<std::size_t> positions{0, 0x656, 0x694, 0x18040, kWramSize - 1};
    EditedContainer edit;
    ASSERT_NO_FATAL_FAILURE(editContainer(state, positions, edit));
    EXPECT_EQ(edit.again.format, format);
    EXPECT_EQ(edit.encoded, edit.edited);
    EXPECT_EQ(changedOffsets(state, edit.encoded), offsetsOf(positions, kSnes9x2005Wram));

    const auto u64 = [&](std::size_t at, std::uint64_t value) {
      return with(state, [=](ByteVector& b) { putLe(b, at, value, 8); });
    };
    const std::pair<const char*, ByteVector> others[] = {
        {"a byte short", cut(state, 1)},
        {"a byte more", append(state, "x")},
        {"a CPU flag of 2", with(state, [](ByteVector& b) { b[7] = 2; })},
        {"line 312", u64(72, 312)},
        {"a memory speed not half its double", u64(88, 17)},
        {"no opcode table", u64(136, 0)},
        {"an executing flag of 2", with(state, [](ByteVector& b) { b[164] = 2; })},
        {"BG mode 8", with(state, [](ByteVector& b) { b[192] = 8; })},
        {"a screen 225 lines high",
         with(state, [](ByteVector& b) { putLe(b, 192 + 2154, 225, 2); })},
        {"DMA channel 7 in mode 8", with(state, [](ByteVector& b) { b[2972 + 7 * 22 + 3] = 8; })},
    };
    for (const auto& [name, bytes] : others) {
      SCOPED_TRACE(name);
      EXPECT_EQ(formatByMagic(head(bytes), bytes.size()), StateFormat::Raw);
      DecodedState other;
      ASSERT_TRUE(decodeState(bytes, other));
      EXPECT_EQ(other.format, StateFormat::Raw);
      EXPECT_TRUE(other.payload.empty());
    }
    ByteVector zsnes = state;
    const std::string_view magic = "ZSNES Save State File V143\x1A\x8F";
    std::copy(magic.begin(), magic.end(), zsnes.begin());
    EXPECT_EQ(formatByMagic(head(zsnes), zsnes.size()), StateFormat::Zsnes);
  }
}

// Mesen-S and Mesen 2 both write "MSS": the file format tells them apart, and a Mesen-S
// state is taken only when its header and its parts hold together as the core writes
// them; every other one is refused, bare and inside RASTATE and RZIP.
TEST(MesenSStates, AStateThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 10);
  const ByteVector state = mesenSStateOf(wram, kSeed, 8192);
  const std::size_t manager = kMesenSPartsAt + 4 + 36;
  // Where the zeros after the parts begin.
  std::size_t end = kMesenSPartsAt;
  while (le32(state, end) != 0)
    end += 4 + le32(state, end);
  const std::vector<RefusedState> cases{
      {"a SHA-1 field of lowercase digits",
       with(state, [](ByteVector& b) { std::fill_n(b.begin() + 11, 40, 'a'); }), "SHA-1"},
      {"a Game Boy game's", with(state, [](ByteVector& b) { b[51] = 1; }), "Game Boy game"},
      {"a Game Boy flag of 2", with(state, [](ByteVector& b) { b[51] = 2; }), "Game Boy flag"},
      {"a ROM name past the end", with(state, [](ByteVector& b) { putLe(b, 52, 0x7FFFFFFF, 4); }),
       "ROM name"},
      {"a part past the end",
       with(state, [&](ByteVector& b) { putLe(b, end - 2072 - 4, 1U << 30U, 4); }),
       "runs past the end"},
      {"a byte among the zeros", with(state, [&](ByteVector& b) { b[end + 100] = 1; }),
       "core's zeros"},
      {"seven parts",
       with(state,
            [&](ByteVector& b) {
              std::fill(b.begin() + static_cast<std::ptrdiff_t>(end - 2072 - 4), b.end(), 0);
            }),
       "7 parts"},
      {"a memory manager with another head",
       with(state, [&](ByteVector& b) { putLe(b, manager + 4, 15, 4); }), "memory manager"},
      {"a WRAM of another size",
       with(state, [&](ByteVector& b) { putLe(b, manager + 22, 0x10000, 4); }), "memory manager"},
      {"the header cut short", ByteVector(state.begin(), state.begin() + 40), "header ends early"},
  };
  for (const RefusedState& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatByMagic(std::span(c.bytes).first(kMagicBytes)), StateFormat{"mesen-s"});
  }
  expectRefusedInEveryForm(cases);
  // Mesen 2's own formats, and one of neither, stay Mesen 2's to read or refuse.
  for (const std::uint32_t format : {3U, 4U, 5U, 10U}) {
    SCOPED_TRACE("file format " + std::to_string(format));
    const ByteVector other = with(state, [&](ByteVector& b) { putLe(b, 7, format, 4); });
    EXPECT_EQ(formatByMagic(std::span(other).first(kMagicBytes)), StateFormat::Mesen2);
  }
  // A state of file format 8 (Mesen-S 0.4.0's, its body compressed) is read bare and inside
  // RASTATE (in RZIP or not), as format 8; in RZIP alone it is refused. A stored body named
  // format 8 is refused in each.
  const ByteVector parts = mesenSPartsOf(wram, kSeed, 8192);
  const ByteVector format8 = mesenSCompressedAround(parts);
  const ByteVector storedAs8 = with(state, [](ByteVector& b) { putLe(b, 7, 8, 4); });
  for (const bool inRzip : {false, true}) {
    SCOPED_TRACE(inRzip ? "in RASTATE in RZIP" : "in RASTATE");
    ByteVector file = rastateAround(format8, kSeed);
    if (inRzip) file = rzipOf(file);
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat{inRzip ? "retroarch-mesen-s-compressed-rzip"
                                                 : "retroarch-mesen-s-compressed"});
    EXPECT_EQ(decoded.payload, parts);
    ByteVector stored = rastateAround(storedAs8, kSeed);
    if (inRzip) stored = rzipOf(stored);
    DecodedState refused;
    const Status storedStatus = decodeState(stored, refused);
    ASSERT_FALSE(storedStatus);
    EXPECT_NE(storedStatus.cause().find("runs past the end"), std::string::npos)
        << storedStatus.cause();
  }
  DecodedState bareInRzip;
  const Status inRzipAlone = decodeState(rzipOf(format8), bareInRzip);
  ASSERT_FALSE(inRzipAlone);
  EXPECT_NE(inRzipAlone.cause().find("file format 8, whose body"), std::string::npos)
      << inRzipAlone.cause();
  expectRefused(storedAs8, StateFormat{"mesen-s-compressed"}, "runs past the end");
}

// A bare state of file format 8 written again keeps the header of the one it was written
// from, every byte before the parts' sizes, and holds zeros after its new stream.
void expectFormat8HeaderAndZerosKept(const ByteVector& was, const ByteVector& now) {
  EXPECT_TRUE(std::equal(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(kMesenSPartsAt),
                         now.begin()));
  const std::size_t zerosAt = kMesenSPartsAt + 8 + le32(now, kMesenSPartsAt + 4);
  EXPECT_TRUE(std::all_of(now.begin() + static_cast<std::ptrdiff_t>(zerosAt), now.end(),
                          [](std::uint8_t c) { return c == 0; }));
}

// An edit at positions of the WRAM of a bare state of file format 8, whose parts are
// payload with WRAM at wram: it changes the parts in the edited bytes alone, and keeps
// the file's size, its header and the zeros after the new stream.
void expectFormat8EditedInItsWram(const ByteVector& file, const ByteVector& payload,
                                  std::size_t wram, std::span<const std::size_t> positions) {
  EditedContainer edit;
  ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
  EXPECT_EQ(changedOffsets(payload, edit.again.payload), offsetsOf(positions, wram));
  EXPECT_EQ(edit.encoded.size(), file.size());
  expectFormat8HeaderAndZerosKept(file, edit.encoded);
}

// A bare state of file format 8, as the libretro core 0.4.0 writes it: its parts in a
// zlib stream and the core's zeros after it. Its WRAM is the memory manager's, an
// unchanged state gives its very bytes back, and an edit changes the parts in WRAM alone,
// keeps the header and the file's size, and the zeros after the new stream.
TEST(MesenSStates, AStateOfFileFormat8IsEditedInItsCompressedBody) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 11);
  for (const std::size_t sram : {std::size_t{0}, std::size_t{8192}}) {
    SCOPED_TRACE("battery RAM of " + std::to_string(sram));
    const ByteVector parts = mesenSPartsOf(wram, kSeed, sram);
    const ByteVector file = mesenSCompressedAround(parts, 4000);
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat{"mesen-s-compressed"});
    EXPECT_EQ(decoded.payload, parts);
    EXPECT_EQ(decoded.wram, 4 + 36 + 4 + 4 + 14 + 4U);
    EXPECT_EQ(wramIn(decoded), wram);
    ByteVector encoded;
    ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
    EXPECT_EQ(encoded, file);

    const std::vector<std::size_t> positions{0, 0x656, kWramSize - 1};
    ASSERT_NO_FATAL_FAILURE(expectFormat8EditedInItsWram(file, parts, decoded.wram, positions));
  }
}

// The states of file format 8 that the libretro core 0.4.0 wrote from our cartridge, as
// it hands them to its frontend (tests/data/mesen-s/README.md): WRAM is the running
// cartridge's, an unchanged state gives its very bytes back, and an edit changes the
// parts in the edited WRAM bytes alone, keeps the header, the file's size and the zeros.
TEST(MesenSStates, TheRealCoresStatesOfFileFormat8AreEditedInTheirWram) {
  for (const char* name : {"format8-plain.state", "format8-sram-8k.state"}) {
    SCOPED_TRACE(name);
    const ByteVector file = realState("mesen-s", name);
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat{"mesen-s-compressed"});
    EXPECT_EQ(decoded.wram, 135 - kMesenSPartsAt);
    expectTheCartridgesComputedBytes(wramIn(decoded));
    ByteVector encoded;
    ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
    EXPECT_EQ(encoded, file);

    const std::vector<std::size_t> positions{0x656, 0x694, 0x18040};
    ASSERT_NO_FATAL_FAILURE(
        expectFormat8EditedInItsWram(file, decoded.payload, decoded.wram, positions));
  }
}

// The same states inside RetroArch's RASTATE, as RetroArch saves them (the plain one is the
// very file it wrote; tests/data/mesen-s/README.md), in RZIP or not: WRAM is the same, an
// unchanged state gives the file back byte for byte, and an edit keeps every byte outside
// the MEM block, the block's length, and in it a state of format 8 with the edited WRAM.
TEST(MesenSStates, TheRealCoresStatesOfFileFormat8AreEditedInsideRetroArchsRastate) {
  for (const char* name : {"format8-plain.state", "format8-sram-8k.state"}) {
    const ByteVector bare = realState("mesen-s", name);
    const ByteVector rastate = std::string_view(name) == "format8-plain.state"
                                   ? realState("mesen-s", "retroarch-format8-plain.state")
                                   : rastateAround(bare, kSeed);
    DecodedState alone;
    ASSERT_TRUE(decodeState(bare, alone));
    for (const bool inRzip : {false, true}) {
      SCOPED_TRACE(std::string(name) + (inRzip ? ", in RASTATE in RZIP" : ", in RASTATE"));
      const ByteVector file = inRzip ? rzipOf(rastate) : rastate;
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      ASSERT_TRUE(status) << status.cause();
      EXPECT_EQ(decoded.format, StateFormat{inRzip ? "retroarch-mesen-s-compressed-rzip"
                                                   : "retroarch-mesen-s-compressed"});
      EXPECT_EQ(decoded.payload, alone.payload);
      EXPECT_EQ(decoded.wram, alone.wram);
      ByteVector encoded;
      ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
      EXPECT_EQ(encoded, file);

      const std::vector<std::size_t> positions{0x656, 0x694, 0x18040};
      EditedContainer edit;
      ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
      EXPECT_EQ(changedOffsets(decoded.payload, edit.again.payload),
                offsetsOf(positions, decoded.wram));
      EXPECT_TRUE(edit.again.sameLayout(decoded));
      // The RASTATE bytes of the edit, and where the MEM block lies in them.
      const DecodedLayer& inner = edit.again.layers[inRzip ? 2 : 1];
      const ByteVector& now = inRzip ? inner.enclosing : edit.encoded;
      ASSERT_EQ(now.size(), rastate.size());
      ASSERT_EQ(inner.size, bare.size());
      const auto memAt = static_cast<std::ptrdiff_t>(inner.start);
      const auto memEnd = memAt + static_cast<std::ptrdiff_t>(inner.size);
      EXPECT_TRUE(std::equal(rastate.begin(), rastate.begin() + memAt, now.begin()));
      EXPECT_TRUE(std::equal(rastate.begin() + memEnd, rastate.end(), now.begin() + memEnd));
      const ByteVector mem(now.begin() + memAt, now.begin() + memEnd);
      DecodedState memDecoded;
      ASSERT_TRUE(decodeState(mem, memDecoded));
      EXPECT_EQ(memDecoded.format, StateFormat{"mesen-s-compressed"});
      EXPECT_EQ(memDecoded.payload, edit.again.payload);
      expectFormat8HeaderAndZerosKept(bare, mem);
    }
  }
}

// The core reads no more than its fixed size: an edit whose parts compress to more than
// the room before the zeros is refused, and nothing is encoded; bare, and inside RASTATE
// (in RZIP or not), whose MEM block keeps its length.
TEST(MesenSStates, AnEditOfFileFormat8ThatNoLongerFitsIsRefused) {
  const ByteVector bare =
      mesenSCompressedAround(mesenSPartsOf(ByteVector(kWramSize, 0), kSeed), 16);
  const ByteVector rastate = rastateAround(bare, kSeed);
  for (const ByteVector& file : {bare, rastate, rzipOf(rastate)}) {
    DecodedState decoded;
    ASSERT_TRUE(decodeState(file, decoded));
    SCOPED_TRACE(decoded.format.name());
    ByteVector edited = decoded.payload;
    const ByteVector noise = randomBytes(kWramSize, kSeed + 13);
    std::copy(noise.begin(), noise.end(),
              edited.begin() + static_cast<std::ptrdiff_t>(decoded.wram));
    ByteVector encoded;
    const Status status = encodeState(decoded, edited, encoded);
    ASSERT_FALSE(status);
    EXPECT_NE(status.cause().find("more than the core's"), std::string::npos) << status.cause();
    EXPECT_TRUE(encoded.empty());
    ByteVector packed;
    EXPECT_FALSE(packState(decoded, edited, packed));
  }
}

// A state of file format 8 that does not hold together is refused, saying what.
TEST(MesenSStates, AStateOfFileFormat8ThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 12);
  const ByteVector parts = mesenSPartsOf(wram, kSeed, 8192);
  const ByteVector file = mesenSCompressedAround(parts, 64);
  const std::size_t sizeAt = kMesenSPartsAt;
  const std::size_t streamSize = le32(file, sizeAt + 4);
  const std::size_t manager = 4 + 36;
  const auto withParts = [&](auto change) {
    ByteVector edited = parts;
    change(edited);
    return mesenSCompressedAround(edited, 64);
  };
  const std::vector<RefusedState> cases{
      {"a raw size one more than the body's",
       with(file, [&](ByteVector& b) { putLe(b, sizeAt, parts.size() + 1, 4); }),
       "where its size names"},
      {"a raw size one less than the body's",
       with(file, [&](ByteVector& b) { putLe(b, sizeAt, parts.size() - 1, 4); }),
       "decompresses to more"},
      {"a stream size past the zeros",
       with(file, [&](ByteVector& b) { putLe(b, sizeAt + 4, streamSize + 65, 4); }),
       "runs past the end"},
      {"a stream size short of the stream",
       with(file, [&](ByteVector& b) { putLe(b, sizeAt + 4, streamSize - 1, 4); }), "core's zeros"},
      {"a byte among the zeros", with(file, [](ByteVector& b) { b[b.size() - 3] = 1; }),
       "core's zeros"},
      {"a damaged stream",
       with(file, [&](ByteVector& b) { b[sizeAt + 8 + streamSize - 2] ^= 0xFF; }), "its body"},
      {"a body of more than 16 MiB",
       with(file, [&](ByteVector& b) { putLe(b, sizeAt, kMaxDecodedSize + 1, 4); }), "more than"},
      {"a body cut inside a part's length", mesenSCompressedAround(cut(parts, 2072 + 2), 64),
       "ends inside a part's length"},
      {"a last part past the body's end", mesenSCompressedAround(cut(parts, 1), 64),
       "runs past the end"},
      {"two parts of no bytes after the eight",
       withParts([](ByteVector& b) { b.resize(b.size() + 8, 0); }), "10 parts"},
      {"a memory manager with another head",
       withParts([&](ByteVector& b) { putLe(b, manager + 4, 15, 4); }), "memory manager"},
      {"a WRAM of another size",
       withParts([&](ByteVector& b) { putLe(b, manager + 22, 0x10000, 4); }), "memory manager"},
      {"a Game Boy game's", with(file, [](ByteVector& b) { b[51] = 1; }), "Game Boy game"},
      {"the header cut short", ByteVector(file.begin(), file.begin() + 40), "header ends early"},
      {"no body sizes", ByteVector(file.begin(), file.begin() + sizeAt + 6), "before its body"},
  };
  for (const RefusedState& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.bytes, StateFormat{"mesen-s-compressed"}, c.cause);
    // Inside RASTATE, in RZIP or not, each is refused for the same reason.
    const ByteVector rastate = rastateAround(c.bytes, kSeed);
    for (const ByteVector& wrapped : {rastate, rzipOf(rastate)}) {
      DecodedState decoded;
      const Status status = decodeState(wrapped, decoded);
      ASSERT_FALSE(status);
      EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
    }
  }
}

// Each real state, as Mesen 2 wrote it and with its body stored: WRAM is the running
// cartridge's (its computed bytes follow the bytes they come from), an unchanged state
// encodes to its very bytes, and an edit changes nothing but the WRAM bytes edited:
// the header, the frame and the ROM's name byte for byte, every other record as it was.
TEST(Mesen2States, TheRealEmulatorsStatesKeepEveryRecordAndByteButTheEditedWram) {
  for (const RealMesen2State& real : kRealMesen2States) {
    const ByteVector written = realMesen2State(real);
    // The fixture splits the file into prefix, body and records on its own, which gives the test a
    // second reading to hold the codec's against.
    const MssParts parts = mssParts(written);
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(real.file) + (stored ? ", stored" : ", as written"));
      const ByteVector file = stored ? mssStored(parts) : written;
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      ASSERT_TRUE(status) << status.cause();
      EXPECT_EQ(decoded.format, StateFormat::Mesen2);
      // The payload is the decompressed body, so both variants must give the same one, however the
      // file stores it.
      EXPECT_EQ(decoded.payload, parts.body);
      const ByteVector wram = wramIn(decoded);
      // The codec's WRAM is checked against the record found by its name, so an offset pointing
      // into some other record would show.
      EXPECT_EQ(wram, recordNamed(parts, "memoryManager.workRam").value);
      expectTheCartridgesComputedBytes(wram);
      EXPECT_EQ(recordNamed(parts, "cart.saveRam").value.size(), real.sram);
      ByteVector encoded;
      ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
      EXPECT_EQ(encoded, file);

      // The first and last bytes of WRAM are among them: an edit one byte outside would land in
      // the record's own header or in the next record.
      const std::vector<std::size_t> positions{0, 0x656, 0x694, 0x18040, kWramSize - 1};
      EditedContainer edit;
      ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
      const MssParts now = mssParts(edit.encoded);
      // The expected prefix is cut from file and not taken from parts. The stored variant has the
      // same prefix length but another body flag in its last byte, so parts.prefix would be wrong
      // for it.
      EXPECT_EQ(now.prefix, ByteVector(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                                                        parts.prefix.size())));
      ASSERT_EQ(now.records.size(), parts.records.size());
      for (std::size_t r = 0; r < parts.records.size(); ++r) {
        const Mesen2Record& was = parts.records[r];
        SCOPED_TRACE(was.key);
        EXPECT_EQ(now.records[r].key, was.key);
        // Records other than WRAM must be equal as a whole, and so must the keys and their order,
        // which the shared index checks.
        if (was.key != "memoryManager.workRam") {
          EXPECT_EQ(now.records[r].value, was.value);
          continue;
        }
        // The offsets are relative to the record's value, which is WRAM itself, so the base is 0
        // here and not decoded.wram.
        EXPECT_EQ(changedOffsets(was.value, now.records[r].value), offsetsOf(positions, 0));
      }
      // A stored body has no zlib header, so there is no level to look at.
      if (!stored) {
        // The body is compressed again as Mesen 2 compresses it: zlib at level 1.
        const std::size_t streamAt = parts.prefix.size() + 8;
        EXPECT_EQ(edit.encoded[streamAt + 1], written[streamAt + 1]) << "the zlib header's level";
        EXPECT_EQ(edit.encoded[streamAt + 1] >> 6U, 0) << "FLEVEL";
      }
    }
  }
}

// What the real states' headers hold, read as Mesen 2 reads them.
TEST(Mesen2States, TheRealEmulatorsHeaderIsWhatTheCodecExpects) {
  for (const RealMesen2State& real : kRealMesen2States) {
    SCOPED_TRACE(real.file);
    const ByteVector file = realMesen2State(real);
    // Each byte is widened to 32 bits before it is shifted; as a plain int, a high byte shifted by
    // 24 could overflow. The fields follow a three-byte magic, so they are not aligned and are put
    // together byte by byte.
    const auto u32At = [&](std::size_t at) {
      return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8U |
             std::uint32_t{file[at + 2]} << 16U | std::uint32_t{file[at + 3]} << 24U;
    };
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3, "MSS"));
    EXPECT_EQ(u32At(3), 0x020101U) << "Mesen 2.1.1";
    EXPECT_EQ(u32At(7), 4U) << "file format 4";
    EXPECT_EQ(u32At(11), 0U) << "the SNES";
    // Two bytes a pixel, 122368 in all. The refusal test below expects the same number in the
    // reason for a frame whose size was changed.
    EXPECT_EQ(u32At(15), 256U * 239U * 2U);
    EXPECT_EQ(u32At(19), 256U);
    EXPECT_EQ(u32At(23), 239U);
    // The frame's compressed size is at byte 31 and its stream starts at 35, so the ROM name's
    // length field comes directly after the stream and its place differs from state to state.
    const std::size_t nameAt = 35 + u32At(31);
    // The state files are named after their ROM up to the first underscore, so the expected name
    // is built from the file name: a name starting with "plain_" gives "plain.sfc".
    const std::string name =
        std::string(real.file).substr(0, std::string(real.file).find('_')) + ".sfc";
    EXPECT_EQ(u32At(nameAt), name.size());
    EXPECT_TRUE(std::equal(name.begin(), name.end(),
                           file.begin() + static_cast<std::ptrdiff_t>(nameAt + 4)));
    const std::size_t flagAt = nameAt + 4 + name.size();
    EXPECT_EQ(file[flagAt], 1) << "a zlib body";
    // After the flag come the body's size at flagAt + 1, the stream's size at flagAt + 5 and the
    // stream at flagAt + 9, so the stream's size must be exactly what remains of the file.
    EXPECT_EQ(u32At(flagAt + 5), file.size() - flagAt - 9) << "the stream ends the file";
  }
}

TEST(Mesen2States, AStateThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 5);
  // Record 6 of this list is the WRAM record, which the rows below remove, repeat or resize by its
  // index.
  const std::vector<Mesen2Record> records = mesen2Records(wram, kSeed, 8192);
  const ByteVector body = mesen2BodyOf(records);
  const ByteVector real = realMesen2State(kRealMesen2States[0]);
  const MssParts parts = mssParts(real);
  // The flag is the prefix's last byte, with the body's size at flagAt + 1, the stream's at flagAt
  // + 5 and the stream at flagAt + 9. The true stream size is thus the file's size - flagAt - 9,
  // and the row that writes - 8 claims one byte too many.
  const std::size_t flagAt = parts.prefix.size() - 1;
  const std::size_t frameSizeAt = 15;
  // The ROM name ends right before the flag: going back its 9 characters and the four bytes of its
  // length field gives the place of that field.
  const std::size_t nameSizeAt = flagAt - 4 - 9;  // "plain.sfc"
  // Builds the body again from changed records, so the other records stay readable and only the
  // one fault is left to find.
  const auto recordsWith = [&](const std::function<void(std::vector<Mesen2Record>&)>& change) {
    auto changed = records;
    change(changed);
    return mesen2BodyOf(changed);
  };
  // Puts raw bytes after a good body, for faults that a list of records cannot express, such as a
  // key without its end.
  const auto bodyWith = [&](std::string_view tail) { return append(body, tail); };
  MssHeader formatThree;
  formatThree.formatVersion = 3;

  struct Case {
    // A std::string here, because names for the record faults are put together at run time from
    // the fault and the way it is stored.
    std::string name;
    ByteVector bytes;
    std::string cause;  // a part of the reason
  };
  // The container's own faults, on the real state.
  std::vector<Case> cases{
      {"file format 2", with(real, [](ByteVector& b) { putLe(b, 7, 2, 4); }), "file format is 2"},
      {"file format 5", with(real, [](ByteVector& b) { putLe(b, 7, 5, 4); }), "file format is 5"},
      {"a Game Boy state", with(real, [](ByteVector& b) { putLe(b, 11, 1, 4); }), "console 1"},
      {"cut inside the header", ByteVector(real.begin(), real.begin() + 9), "inside its header"},
      {"format 3 with a SHA-1 that is not hex",
       with(mssAround(body, kSeed, formatThree), [](ByteVector& b) { b[20] = 'x'; }), "SHA-1"},
      {"a frame 255 pixels wide", with(real, [](ByteVector& b) { putLe(b, 19, 255, 4); }),
       "not a SNES frame"},
      {"a frame of another size",
       with(real, [&](ByteVector& b) { putLe(b, frameSizeAt, 256 * 239 * 4, 4); }),
       "not a SNES frame"},
      {"a high-resolution frame of a low-resolution picture",
       with(real,
            [&](ByteVector& b) {
              // The three fields are changed together so that they agree with each other and pass
              // the check of the frame's shape. The fault shows only when the stream is
              // decompressed and holds 256 * 239 * 2 bytes, not 512 * 478 * 2.
              putLe(b, frameSizeAt, 512 * 478 * 2, 4);
              putLe(b, 19, 512, 4);
              putLe(b, 23, 478, 4);
            }),
       "its frame holds 122368 bytes, where its size names 489472"},
      {"a frame's stream past the end",
       with(real, [&](ByteVector& b) { putLe(b, 31, b.size(), 4); }), "inside its frame"},
      {"a frame's stream of more than 2 MiB",
       with(real, [&](ByteVector& b) { putLe(b, 31, 2 * 1024 * 1024 + 1, 4); }),
       "more than Mesen 2 reads"},
      {"a damaged frame", with(real, [](ByteVector& b) { b[35 + 20] ^= 0xFF; }), "its frame"},
      {"a ROM name past the end",
       with(real, [&](ByteVector& b) { putLe(b, nameSizeAt, b.size(), 4); }), "its ROM name"},
      {"no body", ByteVector(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(flagAt)),
       "ends before its body"},
      {"a body flag of 2", with(real, [&](ByteVector& b) { b[flagAt] = 2; }),
       "neither 0 (stored) nor 1 (zlib)"},
      {"cut inside the body's sizes",
       ByteVector(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(flagAt + 5)),
       "body's sizes"},
      {"a body one byte longer than its stream",
       with(real, [&](ByteVector& b) { putLe(b, flagAt + 1, parts.body.size() + 1, 4); }),
       "holds 316053 bytes, where its size names 316054"},
      {"a body one byte shorter than its stream",
       with(real, [&](ByteVector& b) { putLe(b, flagAt + 1, parts.body.size() - 1, 4); }),
       "decompresses to more than"},
      {"a body of 10 MiB",
       with(real, [&](ByteVector& b) { putLe(b, flagAt + 1, 10 * 1024 * 1024, 4); }),
       "more than Mesen 2 reads"},
      {"a stream past the end",
       with(real, [&](ByteVector& b) { putLe(b, flagAt + 5, b.size() - flagAt - 8, 4); }),
       "runs past the end"},
      {"a stream cut short", cut(real, 1), "runs past the end"},
      {"bytes after the stream", append(real, "\x01"), "bytes follow the body's zlib stream"},
      {"a damaged stream", with(real, [](ByteVector& b) { b[b.size() - 1] ^= 1; }), "damaged"},
  };
  // The records' faults, in a body compressed and stored.
  const std::vector<std::pair<const char*, std::pair<ByteVector, std::string>>> bodies{
      {"no WRAM record",
       {recordsWith([](auto& r) { r.erase(r.begin() + 6); }), "no memoryManager.workRam record"}},
      {"two WRAM records",
       {recordsWith([](auto& r) { r.push_back(r[6]); }), "two memoryManager.workRam records"}},
      {"a WRAM record of 1 KiB",
       {recordsWith([](auto& r) { r[6].value.resize(1024); }), "holds 1024 bytes, not 131072"}},
      {"a WRAM record a byte too long",
       {recordsWith([](auto& r) { r[6].value.push_back(0); }), "holds 131073 bytes"}},
      {"a key with a space", {recordsWith([](auto& r) { r[2].key = "cpu pc"; }), "the byte 32"}},
      {"a key that never ends", {bodyWith("cpu.a"), "ends inside a record's key"}},
      {"a record without a key", {bodyWith(std::string_view("\0\0\0\0\0", 5)), "without a key"}},
      {"a record's size cut short",
       {bodyWith(std::string_view("x\0\1\0", 4)), "ends inside the record 'x'"}},
      {"a record past the end",
       {bodyWith(std::string_view("x\0\x09\0\0\0abc", 9)), "runs past the body's end"}},
      {"an empty body", {ByteVector{}, "holds no records"}},
  };
  // A fault in the records must be found whether or not the body was compressed, so each body
  // gives two files with the same expected reason.
  for (const auto& [name, fault] : bodies) {
    for (const bool compressed : {true, false}) {
      MssHeader header;
      header.compressed = compressed;
      cases.push_back({std::string(name) + (compressed ? ", compressed" : ", stored"),
                       mssAround(fault.first, kSeed, header), fault.second});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.bytes, StateFormat::Mesen2, c.cause);
  }
}

// Mesen 2 still reads file format 3, whose header has a SHA-1 field of 40 digits more.
TEST(Mesen2States, FileFormatThreeDecodesAndEncodesBack) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 6);
  MssHeader header;
  header.formatVersion = 3;
  // The longer header moves the fields behind it, so a codec that used the offsets of format 4
  // would not find the frame, the name or the body.
  const ByteVector file = mssAround(mesen2BodyOf(mesen2Records(wram, kSeed)), kSeed, header);
  DecodedState decoded;
  const Status status = decodeState(file, decoded);
  ASSERT_TRUE(status) << status.cause();
  EXPECT_EQ(wramIn(decoded), wram);
  EditedContainer edit;
  ASSERT_NO_FATAL_FAILURE(editContainer(file, std::vector<std::size_t>{0x694}, edit));
  // The prefix covers the SHA-1 field, the frame and the ROM name, so the edited file must also
  // still be in format 3.
  EXPECT_EQ(mssParts(edit.encoded).prefix, mssParts(file).prefix);
}

// States that the real mednafen 1.29 wrote from the test cartridge (data/mednafen/
// README.md), as it wrote them and unpacked, which it loads as well: WRAM found where
// the module keeps it, and an edit that changes the edited bytes and no other.
TEST(MednafenStates, TheRealEmulatorsStatesDecodeAndAnEditChangesOnlyItsBytes) {
  struct Case {
    const char* file;
    std::size_t wram;  // in the unpacked state
  };
  // Battery RAM does not move WRAM in these states: the plain and the 8 KiB file of a module share
  // one offset. What moves it is the module, snes_faust or snes.
  const Case cases[] = {
      {"snes_faust-plain.mc0", 172281},
      {"snes_faust-sram8.mc0", 172281},
      {"snes-plain.mc0", 172808},
      {"snes-sram8.mc0", 172808},
  };
  const std::vector<std::size_t> positions{0x656, 0x694, 0x18040, kWramSize - 1};
  for (const Case& c : cases) {
    const ByteVector compressed = realState("mednafen", c.file);
    for (const bool bare : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (bare ? ", unpacked" : ""));
      // Unpacked with zlib and not with the codec, so the bare file does not depend on the code
      // under test.
      const ByteVector file = bare ? zlibInflate(compressed) : compressed;
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      ASSERT_TRUE(status) << status.cause();
      EXPECT_EQ(decoded.format, bare ? StateFormat::MednafenUncompressed : StateFormat::Mednafen);
      // The offset counts in the unpacked state, so one number holds for the compressed file and
      // the bare one.
      EXPECT_EQ(decoded.wram, c.wram);
      expectTheCartridgesComputedBytes(wramIn(decoded));
      ByteVector encoded;
      ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
      EXPECT_EQ(encoded, file);

      EditedContainer edit;
      ASSERT_NO_FATAL_FAILURE(editContainer(file, positions, edit));
      // Takes in the whole unpacked state, so a changed size field, section name or preview byte
      // would appear as an extra offset.
      EXPECT_EQ(changedOffsets(decoded.payload, edit.again.payload), offsetsOf(positions, c.wram));
      if (!bare) {
        // mednafen's own gzip header, and a member that zlib reads.
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 10, edit.encoded.begin()));
        EXPECT_EQ(zlibInflate(edit.encoded), edit.edited);
      }
    }
  }
}

// Every size in a mednafen state must hold to the byte: mednafen applies a state's
// sections as it reads them and refuses it only where its sizes stop fitting, with part
// of it loaded. Each case is refused bare and gzip-compressed.
TEST(MednafenStates, AStateThatDoesNotHoldTogetherIsRefused) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 5);
  const auto faust = faustSections(wram, kSeed, 8192);
  const auto bsnes = mednafenBsnesSections(wram, kSeed, 8192);
  const ByteVector state = mednafenStateOf(faust, kSeed);
  const ByteVector bsnesState = mednafenStateOf(bsnes, kSeed);
  // The first section (MDFNRINP) follows the header and the 16 by 14 preview.
  const std::size_t firstSection = 32 + 16 * 14 * 3;
  // Changes a copy of the sections and has the fixture write the state anew, so the sizes around
  // the change are right and the section's contents are at fault.
  const auto faustWith = [&](const std::function<void(std::vector<MednafenSection>&)>& change) {
    auto changed = faust;
    change(changed);
    return mednafenStateOf(changed, kSeed);
  };
  // Section 1's first entry holds the whole bsnes state as one block of bytes. The change is made
  // inside that block, and mednafen's own sizes around it are written to fit.
  const auto bsnesWith = [&](const std::function<void(ByteVector&)>& change) {
    auto changed = bsnes;
    change(changed[1].entries[0].bytes);
    return mednafenStateOf(changed, kSeed);
  };
  // Corrects the total size at byte 20 after bytes were added or removed, so that the decoder gets
  // past the header and reaches the sections.
  const auto sized = [](ByteVector bytes) {
    putLe(bytes, 20, bytes.size(), 4);
    return bytes;
  };
  // The first section starts at 32 + 16 * 14 * 3 = 704. Its name field takes 32 bytes and its size
  // four, so the size is at 736 and the first entry at 740. Rows that patch sizes there leave the
  // file's length alone, so the total still agrees and the section's own bounds have to catch the
  // fault.
  const std::vector<Refusal> cases{
      {"the header cut short", ByteVector(state.begin(), state.begin() + 31), "header ends early"},
      {"a size one short in the header",
       with(state, [](ByteVector& b) { putLe(b, 20, b.size() - 1, 4); }), "names a size of"},
      {"a size one over in the header",
       with(state, [](ByteVector& b) { putLe(b, 20, b.size() + 1, 4); }), "names a size of"},
      {"bytes after the sizes it names", append(state, "\x01"), "names a size of"},
      {"bytes after the last section, named in the size", sized(append(state, "\x01\x02")),
       "ends inside a section header"},
      {"the last entry cut short", sized(cut(state, 1)), "ends inside its section GP_PORT0"},
      {"a preview larger than the state",
       with(state, [](ByteVector& b) { putLe(b, 24, 0xFFFFFFFF, 4); }), "preview runs past"},
      {"a section one byte longer",
       with(state, [&](ByteVector& b) { putLe(b, firstSection + 32, 34 + 1, 4); }),
       "header runs past the end of its section MDFNRINP"},
      {"a section one byte shorter",
       with(state, [&](ByteVector& b) { putLe(b, firstSection + 32, 34 - 1, 4); }),
       "an entry runs past the end of its section MDFNRINP"},
      {"an entry one byte longer",
       with(state, [&](ByteVector& b) { putLe(b, firstSection + 36 + 11, 3, 4); }),
       "header runs past the end of its section MDFNRINP"},
      {"a WRAM entry of 131071 bytes", faustWith([](auto& s) { s[1].entries[0].bytes.pop_back(); }),
       "does not hold 131072 bytes"},
      {"no WRAM entry", faustWith([](auto& s) { s[1].entries[0].name = "WRAN"; }),
       "no SNES work RAM"},
      {"WRAM in another section", faustWith([](auto& s) { s[1].name = "SNEZ"; }),
       "no SNES work RAM"},
      {"two sections of one name", faustWith([](auto& s) { s.push_back(s[2]); }),
       "two sections named CPU"},
      {"two WRAM entries", faustWith([](auto& s) { s[1].entries.push_back(s[1].entries[0]); }),
       "two SNES/WRAM"},
      {"a state of another system",
       mednafenStateOf({{"MAIN", {{"RAM", randomBytes(2048, kSeed)}}}}, kSeed), "another system"},
      {"the states of both SNES modules", faustWith([&](auto& s) { s.push_back(bsnes[1]); }),
       "of two modules"},
      {"snes module: not a bsnes state", bsnesWith([](ByteVector& b) { b[0] = 'X'; }),
       "no bsnes state"},
      {"snes module: serializer version 5", bsnesWith([](ByteVector& b) { b[4] = 5; }),
       "not of bsnes serializer version 4"},
      {"snes module: a description", bsnesWith([](ByteVector& b) { b[100] = 'x'; }), "description"},
      {"snes module: one byte more", bsnesWith([](ByteVector& b) { b.push_back(0); }),
       "not of the module's size"},
      {"snes module: battery RAM of 3 KiB",
       bsnesWith([](ByteVector& b) { b.resize(kMednafenBsnesSystemSize + 3072); }),
       "power of two KiB"},
      {"snes module: shorter than its system",
       bsnesWith([](ByteVector& b) { b.resize(kMednafenBsnesSystemSize - 1); }),
       "snes_faust module"},
  };
  for (const Refusal& c : cases) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gzip ? ", gzip-compressed" : ""));
      const ByteVector file = gzip ? gzipOf(c.bytes) : c.bytes;
      // The first bytes of a gzip file do not tell which emulator wrote it, so a compressed
      // mednafen state is claimed as Snes9xGzip. The difference shows only after decompression.
      EXPECT_EQ(formatByMagic(std::span(file).first(kMagicBytes)),
                gzip ? StateFormat::Snes9xGzip : StateFormat::MednafenUncompressed);
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      ASSERT_FALSE(status);
      EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
    }
  }
  // The rows are built from states that hold together.
  for (const ByteVector* good : {&state, &bsnesState}) {
    DecodedState decoded;
    EXPECT_TRUE(decodeState(*good, decoded));
  }
}

TEST(WramMapping, OffsetsOfAZsnesStateMapOntoWramAndOnlyInsideIt) {
  struct Case {
    std::uint64_t offset;
    unsigned width;
    std::optional<std::size_t> position;
    const char* address;
  };
  const std::vector<Case> cases{
      {kLevel, 1, 0x656, "$7E:0656"},   {kNormalCodes, 2, 0x18000, "$7F:8000"},
      {kZsnesWram, 4, 0, "$7E:0000"},   {kZsnesWram + 0xFFFF, 1, 0xFFFF, "$7E:FFFF"},
      {134162, 1, 0x1FFFF, "$7F:FFFF"}, {134161, 2, 0x1FFFE, "$7F:FFFE"},
      {134162, 2, std::nullopt, ""},    {3090, 1, std::nullopt, ""},
      {134163, 1, std::nullopt, ""},    {~std::uint64_t{0}, 4, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(wramPosition(c.offset, c.width), c.position);
    if (c.position) {
      EXPECT_EQ(wramAddress(*c.position), c.address);
    }
  }
}

}  // namespace
}  // namespace quill::testing
