#include "formats/format_table.h"

#include <algorithm>

#include "formats/layers.h"
#include "formats/zsnes_layout.h"

namespace quill {

Status FormatLayer::encode(Bytes, const LayerPacking&, Bytes, Bytes,
                           std::vector<std::uint8_t>&) const {
  return Status::failure("a " + std::string(noun()) + " is edited in place, not packed");
}

std::span<const FormatStack> formatTable() {
  // The emulators. The open dialog's first entry is ZSNES's own, "Zsnes Saved State Files
  // (*.zs*)", as the editor always had it, so ZSNES has no filter here.
  static const StateSource kZsnes{
      "ZSNES", "a ZSNES state", {"*.zst", "*.zs[1-9]"}, {"~/.zsnes/"}, {}};
  // snes9x's GTK build keeps its states beside the ROM unless its preferences name a
  // folder (SaveStateDirectory in ~/.config/snes9x/snes9x.conf, empty by default), so
  // only the command-line Unix port has a folder of its own: ~/.snes9x/savestate/.
  static const StateSource kSnes9x{"snes9x",
                                   "a snes9x state (plain or gzip)",
                                   {"*.00[0-9]", "*.frz"},
                                   {"~/.snes9x/savestate/"},
                                   "*.00? *.frz"};
  static const StateSource kRetroArch{
      "RetroArch",
      "a RetroArch state of the snes9x, snes9x2002, snes9x2005 (plus), bsnes-mercury, bsnes2014, "
      "bsnes, bsnes-hd beta or Mesen-S core (RZIP or not)",
      {"*.state", "*.state[1-9]", "*.state.auto"},
      {"~/.config/retroarch/states/", "~/.var/app/org.libretro.RetroArch/config/retroarch/states/"},
      "*.state*"};
  // Older RetroArch versions and other libretro frontends, which store a core's state
  // bare, under names and in folders of their own.
  static const StateSource kLibretroFrontends{
      "libretro frontends",
      "a bare snes9x2002, snes9x2005 (plus), bsnes-mercury, bsnes, bsnes-hd beta or Mesen-S state "
      "(RZIP or not)",
      {},
      {},
      {}};
  // The standalone bsnes v115 keeps its states in one archive a game, beside the ROM unless
  // its settings name a folder for states.
  static const StateSource kBsnes{"bsnes",
                                  "a bsnes v115 state archive (.bsz; its newest quick slot)",
                                  {"*.bsz"},
                                  {"beside the ROM"},
                                  "*.bsz"};
  static const StateSource kMesen2{
      "Mesen 2", "a Mesen 2 state (.mss)", {"*.mss"}, {"~/.config/Mesen2/SaveStates/"}, "*.mss"};
  static const StateSource kMednafen{"mednafen",
                                     "a mednafen state (gzip or not)",
                                     {"*.mc[0-9]"},
                                     {"~/.mednafen/mcs/", "$MEDNAFEN_HOME/mcs/"},
                                     "*.mc?"};
  // ares keeps its slots beside the ROM unless its settings name a saves path. Its filter
  // leaves out bsnes's .bsz, which "*.bs?" would take in.
  static const StateSource kAres{
      "ares", "an ares state (.bs1 ... .bs9)", {"*.bs[1-9]"}, {"Super Famicom/"}, "*.bs[1-9]"};

  const FormatLayer* gzip = &gzipLayer();
  const FormatLayer* rzip = &rzipLayer();
  const FormatLayer* rastate = &rastateLayer();
  const FormatLayer* snes9x = &snes9xLayer();
  const FormatLayer* snes9x2002 = &snes9x2002Layer();
  const FormatLayer* snes9x2005 = &snes9x2005Layer();
  const FormatLayer* snes9x2005Plus = &snes9x2005PlusLayer();
  const FormatLayer* mesenS = &mesenSLayer();
  const FormatLayer* mesenSCompressed = &mesenSCompressedLayer();
  const FormatLayer* mesenSBody = &mesenSBodyLayer();
  const FormatLayer* mercury = &bsnesMercuryLayer();
  const FormatLayer* mss = &mesen2ContainerLayer();
  const FormatLayer* mesen2 = &mesen2StateLayer();
  const FormatLayer* bsnes = &bsnesLayer();
  const FormatLayer* ares = &aresLayer();
  const FormatLayer* bsz = &bsnesBszLayer();
  const FormatLayer* mednafen = &mednafenLayer();
  // Raw and the ZSNES layouts first, then the containers in the order that their first layer is
  // claimed in. RetroArch compresses its RASTATE with RZIP, so that is what an RZIP file
  // claims.
  static const std::vector<FormatStack> kTable{
      {StateFormat::Raw, "a file of no known kind, read at a ZSNES state's offsets", nullptr, {}},
      {StateFormat::Zsnes,
       "a ZSNES state, read and written in place at its own offsets",
       &kZsnes,
       {}},
      // The later fork's states of a longer register block, told by their size and its
      // padding (formats/zsnes_layout.h); one that cannot be told is shown as zsnes.
      {kZsnes21Format,
       "a ZSNES state of the fork's 2.1 releases (WRAM at 3121), read and written in place at "
       "its own WRAM",
       &kZsnes,
       {}},
      {kZsnes22Format,
       "a ZSNES state of the fork's 2.2 releases and later (WRAM at 3125), read and written in "
       "place at its own WRAM",
       &kZsnes,
       {}},
      {StateFormat::Snes9x,
       "a snes9x snapshot, bare, which the standalone snes9x loads too",
       &kSnes9x,
       {snes9x}},
      {StateFormat::Snes9xGzip,
       "a snes9x snapshot, gzip-compressed as the standalone snes9x writes it",
       &kSnes9x,
       {gzip, snes9x}},
      {StateFormat::RetroArch,
       "RetroArch's RASTATE around its snes9x core's snapshot",
       &kRetroArch,
       {rastate, snes9x}},
      {StateFormat::RetroArchRzip,
       "RetroArch's RASTATE around its snes9x core's snapshot, in RZIP chunks (RetroArch's "
       "savestate compression)",
       &kRetroArch,
       {rzip, rastate, snes9x}},
      {StateFormat::Snes9xRzip,
       "a bare snes9x snapshot in RZIP chunks, as some frontends store it",
       &kLibretroFrontends,
       {rzip, snes9x}},
      {StateFormat{"snes9x2002"},
       "the snapshot of the snes9x2002 core, bare",
       &kLibretroFrontends,
       {snes9x2002}},
      {StateFormat{"retroarch-snes9x2002"},
       "RetroArch's RASTATE around its snes9x2002 core's snapshot",
       &kRetroArch,
       {rastate, snes9x2002}},
      {StateFormat{"retroarch-snes9x2002-rzip"},
       "RetroArch's RASTATE around its snes9x2002 core's snapshot, in RZIP chunks",
       &kRetroArch,
       {rzip, rastate, snes9x2002}},
      {StateFormat{"snes9x2002-rzip"},
       "a bare snes9x2002 snapshot in RZIP chunks",
       &kLibretroFrontends,
       {rzip, snes9x2002}},
      // The snes9x2005 cores' states have no magic: inside RetroArch's wrappers their size
      // tells them; bare, see the last rows.
      {StateFormat{"retroarch-snes9x2005"},
       "RetroArch's RASTATE around its snes9x2005 core's state (of a 64-bit build)",
       &kRetroArch,
       {rastate, snes9x2005}},
      {StateFormat{"retroarch-snes9x2005-rzip"},
       "RetroArch's RASTATE around its snes9x2005 core's state (of a 64-bit build), in RZIP "
       "chunks",
       &kRetroArch,
       {rzip, rastate, snes9x2005}},
      {StateFormat{"snes9x2005-rzip"},
       "a bare snes9x2005 state (of a 64-bit build) in RZIP chunks",
       &kLibretroFrontends,
       {rzip, snes9x2005}},
      {StateFormat{"retroarch-snes9x2005-plus"},
       "RetroArch's RASTATE around its snes9x2005 plus core's state (of a 64-bit build)",
       &kRetroArch,
       {rastate, snes9x2005Plus}},
      {StateFormat{"retroarch-snes9x2005-plus-rzip"},
       "RetroArch's RASTATE around its snes9x2005 plus core's state (of a 64-bit build), in "
       "RZIP chunks",
       &kRetroArch,
       {rzip, rastate, snes9x2005Plus}},
      {StateFormat{"snes9x2005-plus-rzip"},
       "a bare snes9x2005 plus state (of a 64-bit build) in RZIP chunks",
       &kLibretroFrontends,
       {rzip, snes9x2005Plus}},
      {StateFormat::BsnesMercury,
       "the state of Debian's bsnes-mercury cores (and of the bsnes2014 cores, which write "
       "the same), bare",
       &kLibretroFrontends,
       {mercury}},
      {StateFormat::RetroArchBsnesMercury,
       "RetroArch's RASTATE around a bsnes-mercury core's state",
       &kRetroArch,
       {rastate, mercury}},
      {StateFormat::RetroArchBsnesMercuryRzip,
       "RetroArch's RASTATE around a bsnes-mercury core's state, in RZIP chunks",
       &kRetroArch,
       {rzip, rastate, mercury}},
      {StateFormat::BsnesMercuryRzip,
       "a bare bsnes-mercury state in RZIP chunks",
       &kLibretroFrontends,
       {rzip, mercury}},
      {StateFormat::Mesen2,
       "a save state of Mesen 2 of the SNES: its records, compressed as Mesen 2 writes them or "
       "stored",
       &kMesen2,
       {mss, mesen2}},
      // Before Mesen-S's, whose layer claims format 8 too, to refuse it in RZIP alone. Inside
      // RASTATE, the core pads its state to a fixed size, so an edited body packs back into
      // the same MEM block or the edit is refused.
      {StateFormat{"mesen-s-compressed"},
       "the state of the Mesen-S libretro core 0.4.0 (file format 8, its body compressed), bare",
       &kLibretroFrontends,
       {mesenSCompressed, mesenSBody}},
      {StateFormat{"retroarch-mesen-s-compressed"},
       "RetroArch's RASTATE around its Mesen-S 0.4.0 core's state (file format 8, its body "
       "compressed)",
       &kRetroArch,
       {rastate, mesenSCompressed, mesenSBody}},
      {StateFormat{"retroarch-mesen-s-compressed-rzip"},
       "RetroArch's RASTATE around its Mesen-S 0.4.0 core's state (file format 8, its body "
       "compressed), in RZIP chunks",
       &kRetroArch,
       {rzip, rastate, mesenSCompressed, mesenSBody}},
      {StateFormat{"mesen-s"},
       "the state of the Mesen-S libretro core (file format 9), bare",
       &kLibretroFrontends,
       {mesenS}},
      {StateFormat{"retroarch-mesen-s"},
       "RetroArch's RASTATE around its Mesen-S core's state",
       &kRetroArch,
       {rastate, mesenS}},
      {StateFormat{"retroarch-mesen-s-rzip"},
       "RetroArch's RASTATE around its Mesen-S core's state, in RZIP chunks",
       &kRetroArch,
       {rzip, rastate, mesenS}},
      {StateFormat{"mesen-s-rzip"},
       "a bare Mesen-S state in RZIP chunks",
       &kLibretroFrontends,
       {rzip, mesenS}},
      // Before bsnes v115's, which claims every other "BST1" state.
      {StateFormat::Ares,
       "a state of ares's Super Famicom core, its raw serializer as ares writes it to its slots",
       &kAres,
       {ares}},
      {StateFormat::Bsnes,
       "the state of bsnes v115's libretro core (the core RetroArch names bsnes) or of the "
       "bsnes-hd beta core, bare",
       &kLibretroFrontends,
       {bsnes}},
      {StateFormat::RetroArchBsnes,
       "RetroArch's RASTATE around its bsnes v115 or bsnes-hd beta core's state",
       &kRetroArch,
       {rastate, bsnes}},
      {StateFormat::RetroArchBsnesRzip,
       "RetroArch's RASTATE around its bsnes v115 or bsnes-hd beta core's state, in RZIP chunks",
       &kRetroArch,
       {rzip, rastate, bsnes}},
      {StateFormat::BsnesRzip,
       "a bare bsnes v115 or bsnes-hd beta state in RZIP chunks",
       &kLibretroFrontends,
       {rzip, bsnes}},
      {StateFormat{"bsnes-bsz"},
       "the standalone bsnes v115's state archive (.bsz), of which the newest quick slot is "
       "edited",
       &kBsnes,
       {bsz, bsnes}},
      {StateFormat::Mednafen,
       "a mednafen state of its SNES modules, gzip-compressed as mednafen writes it",
       &kMednafen,
       {gzip, mednafen}},
      {StateFormat::MednafenUncompressed,
       "a mednafen state of its SNES modules, bare, which mednafen loads too",
       &kMednafen,
       {mednafen}},
      // Last, as their layers claim by size alone: a bare snes9x2005 state has no magic, and
      // a file is taken for one only when no magic claims it, its size is exactly the core's
      // and every field of the core's structures holds (formatByMagic with the file's size).
      {StateFormat{"snes9x2005"},
       "the state of the snes9x2005 core (of a 64-bit build), bare: told by its size and its "
       "structures' fields",
       &kLibretroFrontends,
       {snes9x2005}},
      {StateFormat{"snes9x2005-plus"},
       "the state of the snes9x2005 plus core (of a 64-bit build), bare: told by its size and "
       "its structures' fields",
       &kLibretroFrontends,
       {snes9x2005Plus}},
  };
  return kTable;
}

std::span<const FormatStack> formatStacks() {
  const auto table = formatTable();
  const auto containers = std::find_if(table.begin(), table.end(),
                                       [](const FormatStack& row) { return !row.layers.empty(); });
  return {containers, table.end()};
}

const FormatStack* formatStack(StateFormat format) {
  const auto stacks = formatStacks();
  const auto found = std::find_if(stacks.begin(), stacks.end(),
                                  [&](const FormatStack& stack) { return stack.format == format; });
  // The pointer leads into the static table, not into the local span, so it stays valid after the
  // return.
  return found == stacks.end() ? nullptr : &*found;
}

std::vector<const StateSource*> stateSources() {
  std::vector<const StateSource*> sources;
  for (const FormatStack& row : formatTable()) {
    if (row.source != nullptr &&
        std::find(sources.begin(), sources.end(), row.source) == sources.end())
      sources.push_back(row.source);
  }
  return sources;
}

}  // namespace quill
