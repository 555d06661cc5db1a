/*
 * Walks the tagged blocks of a RetroArch state and reports where the core's own state lies, as an
 * offset and a size in the same bytes, so nothing is copied or inflated. The walk goes on past MEM
 * to END, so a damaged tail is refused even when MEM was already found.
 */
#include "formats/layers.h"

namespace quill {
namespace {

constexpr std::string_view kRastateMagic = "RASTATE";
constexpr std::size_t kRastateHeaderSize = 8;

// RetroArch's RASTATE blocks, around the core's state in the MEM block. Each block is
// padded to a multiple of 8 bytes; END, of length 0, is the last.
class RastateLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "rastate"; }
  LayerRole role() const override { return LayerRole::Wrapper; }
  std::string_view noun() const override { return "RetroArch state"; }
  std::string_view innerPlace() const override { return "its MEM block"; }
  bool claims(Bytes head) const override { return startsWith(head, kRastateMagic); }

  Status decode(Bytes state, std::size_t, Unpacked& unpacked) const override {
    if (state.size() < kRastateHeaderSize) return Status::failure("the RASTATE header ends early");
    if (state[7] != 1) {
      return Status::failure("RASTATE version " + std::to_string(state[7]) + " is not known");
    }
    bool haveMem = false;
    std::size_t pos = kRastateHeaderSize;
    while (true) {
      // The subtraction cannot wrap: pos starts within the checked header size and moves only by
      // lengths found to fit.
      if (state.size() - pos < 8) return Status::failure("the state ends without its END block");
      const std::string tag(state.begin() + static_cast<std::ptrdiff_t>(pos),
                            state.begin() + static_cast<std::ptrdiff_t>(pos + 4));
      const std::uint64_t length = le32(state, pos + 4);
      pos += 8;
      if (tag == "END ") {
        if (length != 0) return Status::failure("the END block is not empty");
        if (pos != state.size()) return Status::failure("bytes follow the END block" + at(pos));
        break;
      }
      // Rounded in 64 bits, so a length near the 32-bit limit cannot wrap to a small one; a length
      // of 13 gives 16.
      const std::uint64_t padded = (length + 7) & ~std::uint64_t{7};
      if (padded > state.size() - pos) {
        return Status::failure("the block '" + tag + "' of " + std::to_string(length) +
                               " bytes runs past the end");
      }
      if (tag == "MEM ") {
        if (haveMem) return Status::failure("the state has two MEM blocks");
        haveMem = true;
        // The inner size is the unpadded length, which leaves the padding out of the core's state.
        unpacked.innerStart = pos;
        unpacked.innerSize = static_cast<std::size_t>(length);
      }
      pos += static_cast<std::size_t>(padded);
    }
    if (!haveMem) return Status::failure("the state has no MEM block");
    return {};
  }
};

}  // namespace

const FormatLayer& rastateLayer() {
  // Built on the first call and shared by later ones; the layer holds no state of its own.
  static const RastateLayer layer;
  return layer;
}

}  // namespace quill
