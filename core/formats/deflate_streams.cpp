#include "formats/deflate_streams.h"

namespace quill {
namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

Inflation inflateInto(libdeflate_decompressor* decompressor, Bytes in, Wrapper wrapper,
                      std::span<std::uint8_t> out) {
  Inflation inflation;
  // Both functions have the same signature, so one pointer serves either wrapper.
  const auto inflate =
      wrapper == Wrapper::Zlib ? libdeflate_zlib_decompress_ex : libdeflate_deflate_decompress_ex;
  // As libdeflate is given a place for the produced size, a stream that yields less than out holds
  // still succeeds; the caller has to compare the count.
  inflation.result = inflate(decompressor, in.data(), in.size(), out.data(), out.size(),
                             &inflation.consumed, &inflation.produced);
  return inflation;
}

Status damaged() {
  return Status::failure("the compressed data is damaged or ends early");
}

Status deflateStream(Bytes in, Wrapper wrapper, int level, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) return Status::failure("there is no memory to compress the state");
  const bool zlib = wrapper == Wrapper::Zlib;
  const std::size_t bound = zlib ? libdeflate_zlib_compress_bound(compressor.get(), in.size())
                                 : libdeflate_deflate_compress_bound(compressor.get(), in.size());
  // The room for the bound is left as it comes, not zeroed: the compressor writes what it
  // gives back, and only that much is copied out.
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
  const auto deflate = zlib ? libdeflate_zlib_compress : libdeflate_deflate_compress;
  const std::size_t size = deflate(compressor.get(), in.data(), in.size(), room.get(), bound);
  // Never with room for the bound, but a stream that did not fit must not pass for one.
  if (size == 0) return Status::failure("the state cannot be compressed");
  out.insert(out.end(), room.get(), room.get() + size);
  return {};
}

std::uint32_t crc32Of(Bytes bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace quill
