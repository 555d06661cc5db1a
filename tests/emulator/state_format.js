"use strict";
// The state containers of snes9x and RetroArch, read and written strictly, so that the test
// can find the work RAM inside a state taken from the real core and build the other
// containers around it.
//
//   snes9x snapshot: "#!s9xsnp:NNNN\n", then blocks "NAM:NNNNNN:" + that many bytes;
//                    block RAM holds the 128 KiB of work RAM, $7E:0000 first.
//   RASTATE:         "RASTATE" + version 1, then blocks of a four-byte tag, a u32 LE length
//                    and the data padded to 8 bytes; "MEM " holds the core's own state,
//                    "END " (length 0) ends it.
//   RZIP:            "#RZIPv" + version 1 + "#", u32 LE chunk size, u64 LE uncompressed
//                    size, then chunks of a u32 LE compressed length and a zlib stream.
//   gzip:            the standalone snes9x's compression of a snapshot.

const zlib = require("zlib");

const WRAM_SIZE = 0x20000;
const SNAPSHOT_MAGIC = /^#!s9xsnp:(\d{4})\n/;
const RASTATE_MAGIC = Buffer.from("RASTATE\x01", "latin1");
const RZIP_MAGIC = Buffer.from("#RZIPv\x01#", "latin1");

function fail(what) {
  throw new Error(what);
}

function parseSnapshot(bytes) {
  const head = bytes.subarray(0, 14).toString("latin1");
  const match = SNAPSHOT_MAGIC.exec(head);
  if (!match) fail("not a snes9x snapshot");
  const blocks = [];
  let at = match[0].length;
  while (at < bytes.length) {
    if (at + 11 > bytes.length) fail(`snapshot block header cut off at ${at}`);
    const header = bytes.subarray(at, at + 11).toString("latin1");
    const m = /^([A-Z0-9]{3}):(\d{6}):$/.exec(header);
    if (!m) fail(`bad snapshot block header at ${at}: ${JSON.stringify(header)}`);
    const length = Number(m[2]);
    const data = at + 11;
    if (data + length > bytes.length) fail(`snapshot block ${m[1]} runs past the end`);
    blocks.push({ name: m[1], header: at, data, length });
    at = data + length;
  }
  return { version: match[1], blocks };
}

// The offset of the work RAM inside a snapshot.
function snapshotRamOffset(snapshot) {
  const ram = parseSnapshot(snapshot).blocks.filter((b) => b.name === "RAM");
  if (ram.length !== 1) fail(`the snapshot has ${ram.length} RAM blocks`);
  if (ram[0].length !== WRAM_SIZE) fail(`the RAM block holds ${ram[0].length} bytes`);
  return ram[0].data;
}

function parseRastate(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(RASTATE_MAGIC)) fail("not a RASTATE");
  const blocks = [];
  let at = 8;
  for (;;) {
    if (at + 8 > bytes.length) fail(`RASTATE block header cut off at ${at}`);
    const tag = bytes.subarray(at, at + 4).toString("latin1");
    const length = bytes.readUInt32LE(at + 4);
    const data = at + 8;
    if (data + length > bytes.length) fail(`RASTATE block ${JSON.stringify(tag)} runs past the end`);
    blocks.push({ tag, header: at, data, length });
    at = data + Math.ceil(length / 8) * 8;
    if (tag === "END ") break;
  }
  if (at !== bytes.length) fail(`${bytes.length - at} bytes after the RASTATE END block`);
  return blocks;
}

function rastateMem(bytes) {
  const mem = parseRastate(bytes).filter((b) => b.tag === "MEM ");
  if (mem.length !== 1) fail(`the RASTATE has ${mem.length} MEM blocks`);
  return mem[0];
}

// A RASTATE like `template` with its MEM block holding `snapshot` (of the same length).
function withMem(template, snapshot) {
  const mem = rastateMem(template);
  if (mem.length !== snapshot.length) fail("the new MEM block differs in length");
  const out = Buffer.from(template);
  snapshot.copy(out, mem.data);
  return out;
}

function rzipDecode(bytes) {
  if (bytes.length < 20 || !bytes.subarray(0, 8).equals(RZIP_MAGIC)) fail("not RZIP");
  const chunkSize = bytes.readUInt32LE(8);
  const total = bytes.readBigUInt64LE(12);
  const parts = [];
  let at = 20;
  while (at < bytes.length) {
    if (at + 4 > bytes.length) fail("RZIP chunk header cut off");
    const length = bytes.readUInt32LE(at);
    if (at + 4 + length > bytes.length) fail("RZIP chunk cut off");
    const part = zlib.inflateSync(bytes.subarray(at + 4, at + 4 + length));
    if (part.length > chunkSize) fail("RZIP chunk larger than the chunk size");
    parts.push(part);
    at += 4 + length;
  }
  const data = Buffer.concat(parts);
  if (BigInt(data.length) !== total) fail("RZIP size does not match its header");
  return { chunkSize, data };
}

function rzipEncode(data, chunkSize = 128 * 1024) {
  const header = Buffer.alloc(20);
  RZIP_MAGIC.copy(header, 0);
  header.writeUInt32LE(chunkSize, 8);
  header.writeBigUInt64LE(BigInt(data.length), 12);
  const parts = [header];
  for (let at = 0; at < data.length; at += chunkSize) {
    const packed = zlib.deflateSync(data.subarray(at, at + chunkSize), { level: 6 });
    const length = Buffer.alloc(4);
    length.writeUInt32LE(packed.length);
    parts.push(length, packed);
  }
  return Buffer.concat(parts);
}

const isGzip = (bytes) => bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
const isRzip = (bytes) => bytes.length >= 8 && bytes.subarray(0, 8).equals(RZIP_MAGIC);
const isRastate = (bytes) => bytes.length >= 8 && bytes.subarray(0, 8).equals(RASTATE_MAGIC);

// Unwraps any of the containers down to the snes9x snapshot. Returns the format's name;
// `unpacked`, the file without its compression (a RASTATE or a snapshot) and RZIP's chunk
// size; the snapshot, and the offset of the work RAM in the snapshot and in `unpacked`.
function decode(bytes) {
  const format = [];
  let unpacked = bytes;
  let chunkSize;
  if (isGzip(bytes)) {
    format.push("gzip");
    unpacked = zlib.gunzipSync(bytes);
  } else if (isRzip(bytes)) {
    format.push("rzip");
    ({ chunkSize, data: unpacked } = rzipDecode(bytes));
  }
  let snapshotAt = 0;
  let snapshot = unpacked;
  if (isRastate(unpacked)) {
    format.push("rastate");
    const mem = rastateMem(unpacked);
    snapshotAt = mem.data;
    snapshot = unpacked.subarray(mem.data, mem.data + mem.length);
  }
  format.push("snapshot");
  const ramOffset = snapshotRamOffset(snapshot);
  return { format: format.join("+"), unpacked, chunkSize, snapshot, ramOffset, wramAt: snapshotAt + ramOffset };
}

// The 128 KiB of work RAM of a state in any of the containers.
function wram(bytes) {
  const { snapshot, ramOffset } = decode(bytes);
  return Buffer.from(snapshot.subarray(ramOffset, ramOffset + WRAM_SIZE));
}

module.exports = {
  WRAM_SIZE,
  parseSnapshot,
  snapshotRamOffset,
  parseRastate,
  rastateMem,
  withMem,
  rzipDecode,
  rzipEncode,
  decode,
  wram,
};
