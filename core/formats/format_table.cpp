#include "formats/format_table.h"

#include <algorithm>

namespace quill {

Status FormatLayer::encode(Bytes, const LayerPacking&, Bytes, Bytes,
                           std::vector<std::uint8_t>&) const {
  return Status::failure("a " + std::string(noun()) + " is edited in place, not packed");
}

std::span<const FormatStack> formatStacks() {
  const FormatLayer* gzip = &gzipLayer();
  const FormatLayer* rzip = &rzipLayer();
  const FormatLayer* rastate = &rastateLayer();
  const FormatLayer* snes9x = &snes9xLayer();
  const FormatLayer* mercury = &bsnesMercuryLayer();
  const FormatLayer* mss = &mesen2ContainerLayer();
  const FormatLayer* mesen2 = &mesen2StateLayer();
  const FormatLayer* bsnes = &bsnesLayer();
  const FormatLayer* ares = &aresLayer();
  const FormatLayer* mednafen = &mednafenLayer();
  // RetroArch compresses its RASTATE with RZIP, so that is what an RZIP file claims.
  static const std::vector<FormatStack> kStacks{
      {StateFormat::Snes9x, {snes9x}},
      {StateFormat::Snes9xGzip, {gzip, snes9x}},
      {StateFormat::RetroArch, {rastate, snes9x}},
      {StateFormat::RetroArchRzip, {rzip, rastate, snes9x}},
      {StateFormat::Snes9xRzip, {rzip, snes9x}},
      {StateFormat::BsnesMercury, {mercury}},
      {StateFormat::RetroArchBsnesMercury, {rastate, mercury}},
      {StateFormat::RetroArchBsnesMercuryRzip, {rzip, rastate, mercury}},
      {StateFormat::BsnesMercuryRzip, {rzip, mercury}},
      {StateFormat::Mesen2, {mss, mesen2}},
      // Before bsnes v115's, which claims every other "BST1" state.
      {StateFormat::Ares, {ares}},
      {StateFormat::Bsnes, {bsnes}},
      {StateFormat::RetroArchBsnes, {rastate, bsnes}},
      {StateFormat::RetroArchBsnesRzip, {rzip, rastate, bsnes}},
      {StateFormat::BsnesRzip, {rzip, bsnes}},
      {StateFormat::Mednafen, {gzip, mednafen}},
      {StateFormat::MednafenUncompressed, {mednafen}},
  };
  return kStacks;
}

const FormatStack* formatStack(StateFormat format) {
  const auto stacks = formatStacks();
  const auto found = std::find_if(stacks.begin(), stacks.end(),
                                  [&](const FormatStack& stack) { return stack.format == format; });
  return found == stacks.end() ? nullptr : &*found;
}

}  // namespace quill
