#!/usr/bin/env node
"use strict";
// Proves the editor's container edits against the real snes9x core.
//
//   emulator_test.js --mode self-check|edit --cli QUILLMERE_STATE --work DIR
//
// Both modes take a real state from the core running our own cartridge (make_rom.py),
// and find the work RAM the editor should leave behind: the same `set` run on a ZSNES
// state holding that work RAM at file offset 3091. Then, for each container a player's
// emulator writes (a bare snes9x snapshot, a RetroArch RASTATE, RZIP around the RASTATE,
// and the standalone snes9x's gzip of the snapshot), a file holding that state is
//   edit:       edited with `quillmere-state set`, which must keep the container and
//               every byte outside the work RAM, and write the same work RAM;
//   self-check: given that work RAM by this script, so the core, the cartridge and the
//               checks below are proven to work without the editor;
// and loaded into the core, which runs the cartridge and saves again: the new state's work
// RAM must hold the edited bytes, and the bytes the cartridge computes from them must
// follow them.
//
// Exits 77 (skipped) when the core cannot be fetched and no copy is cached.

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const stateFormat = require("./state_format.js");

const HERE = __dirname;
const ROOT = path.resolve(HERE, "..", "..");
const ZSNES_WRAM_OFFSET = 3091;
const EDITS = ["txtLevel=42", "txtGold=54321", "cboWeapons[0]=156"];
// What EDITS must put into work RAM, whoever writes it.
const EDITED_BYTES = [
  { wram: 0x0656, bytes: [42], what: "level" },
  { wram: 0x0694, bytes: [0x21, 0x43, 0x05, 0x00], what: "gold" },
  { wram: 0x18040, bytes: [156, 9], what: "weapon slot 0" },
];
const SKIPPED = 77;

function expect(ok, message) {
  if (!ok) throw new Error(message);
}

const hex = (bytes) => Buffer.from(bytes).toString("hex");

function parseArgs() {
  const options = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const name of ["mode", "cli", "work"]) {
    if (!options[name]) throw new Error(`--${name} is missing`);
  }
  if (!["self-check", "edit"].includes(options.mode)) throw new Error("--mode is self-check or edit");
  return options;
}

function run(command, args, options = {}) {
  const result = childProcess.spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return result;
}

function runOk(command, args) {
  const result = run(command, args);
  if (result.status !== 0) {
    throw new Error(`${path.basename(command)} ${args.join(" ")} exited ${result.status}:\n${result.stderr}`);
  }
  return result.stdout;
}

function harness(coreDir, command, args) {
  return runOk(process.execPath, [path.join(HERE, "harness.js"), command, "--core", coreDir, ...args]);
}

// Runs the core once per job, four at a time: each run starts a fresh core.
async function harnessAll(coreDir, jobs) {
  const pending = [...jobs];
  const workers = Array.from({ length: 4 }, async () => {
    while (pending.length) {
      const job = pending.shift();
      await new Promise((resolve) => {
        const child = childProcess.execFile(
          process.execPath,
          [path.join(HERE, "harness.js"), "reload", "--core", coreDir, ...job.args],
          (error, _stdout, stderr) => {
            job.error = error ? `${error.message}\n${stderr}` : null;
            resolve();
          },
        );
        child.stdin.end();
      });
    }
  });
  await Promise.all(workers);
}

function ensureCore() {
  const result = run("bash", [path.join(ROOT, "scripts", "emulator-core")], { stdio: ["ignore", "pipe", "inherit"] });
  if (result.status === SKIPPED) {
    console.log("SKIP: the snes9x core cannot be fetched and no copy is cached");
    process.exit(SKIPPED);
  }
  if (result.status !== 0) throw new Error(`scripts/emulator-core exited ${result.status}`);
  return result.stdout.trim();
}

// Seeded bytes, so that a wrong offset shows as a wrong value instead of a zero.
function seededBytes(length, seed) {
  const out = Buffer.alloc(length);
  let x = seed >>> 0;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// A ZSNES state around the given work RAM, with seeded bytes before and after it.
function zsnesState(wram) {
  const head = seededBytes(ZSNES_WRAM_OFFSET, 11);
  Buffer.from("ZSNES Save State File V0.6\x1a\x3c", "latin1").copy(head, 0);
  return Buffer.concat([head, wram, seededBytes(4096, 12)]);
}

// What the cartridge computes from the work RAM (make_rom.py writes the rule into the
// info file next to the cartridge).
function computedBytes(info, wram) {
  return info.computed.map(({ wram: at, from, op }) => {
    const value = wram[from];
    const result = op === "inc" ? (value + 1) & 0xff : op === "xor_ff" ? value ^ 0xff : value;
    return { at, result };
  });
}

// The work RAM of a state the core saved must equal `expected` except where the cartridge
// computes bytes, and those must follow `expected`.
function checkRan(info, wram, expected, label) {
  const computed = computedBytes(info, expected);
  const mask = Buffer.from(expected);
  for (const { at, result } of computed) {
    expect(wram[at] === result, `${label}: the cartridge's byte at 0x${at.toString(16)} is ${wram[at]}, not ${result}`);
    mask[at] = wram[at];
  }
  const differs = firstDifference(wram, mask);
  expect(differs === -1, `${label}: work RAM differs at 0x${differs.toString(16)}`);
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

// The containers a player has, each as a function from a snapshot (the core's own state)
// to the file, and the format decode() names for it. The RASTATE keeps every other
// block of the state the core wrote.
function containers(rastate) {
  const rast = (snapshot) => stateFormat.withMem(rastate, snapshot);
  return [
    { name: "snapshot", file: "bare.state", format: "snapshot", make: (s) => Buffer.from(s) },
    { name: "RASTATE", file: "quillmere.state", format: "rastate+snapshot", make: rast },
    { name: "RZIP", file: "quillmere.state1", format: "rzip+rastate+snapshot", make: (s) => stateFormat.rzipEncode(rast(s)) },
    { name: "gzip", file: "quillmere.000", format: "gzip+snapshot", make: (s) => zlib.gzipSync(s) },
  ];
}

// The edited file must be the same container, equal to the original outside the work RAM,
// with the expected work RAM.
function checkEdited(original, edited, expectedWram, container) {
  const before = stateFormat.decode(original);
  const after = stateFormat.decode(edited);
  expect(after.format === container.format, `the ${container.format} became ${after.format}`);
  expect(after.chunkSize === before.chunkSize, `the RZIP chunk size became ${after.chunkSize}`);
  expect(after.unpacked.length === before.unpacked.length, "the state changed its length");
  expect(after.wramAt === before.wramAt, "the work RAM moved");
  const ramEnd = after.wramAt + stateFormat.WRAM_SIZE;
  const outside = (b) => Buffer.concat([b.subarray(0, after.wramAt), b.subarray(ramEnd)]);
  const differs = firstDifference(outside(after.unpacked), outside(before.unpacked));
  expect(differs === -1, `a byte outside the work RAM changed (${differs} bytes in)`);
  const wramDiffers = firstDifference(after.unpacked.subarray(after.wramAt, ramEnd), expectedWram);
  expect(wramDiffers === -1, `work RAM differs from the ZSNES edit at 0x${wramDiffers.toString(16)}`);
}

async function main() {
  const options = parseArgs();
  const work = path.resolve(options.work);
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const coreDir = ensureCore();

  const rom = path.join(work, "probe.sfc");
  runOk("python3", [path.join(HERE, "make_rom.py"), rom, path.join(work, "probe.json")]);
  const info = JSON.parse(fs.readFileSync(path.join(work, "probe.json"), "utf8"));

  // A real state, after the cartridge has filled work RAM and run its loop.
  const taken = path.join(work, "taken.state");
  harness(coreDir, "take", [rom, taken, "--frames", "30"]);
  const takenBytes = fs.readFileSync(taken);
  const decoded = stateFormat.decode(takenBytes);
  expect(decoded.format === "rastate+snapshot", `the core saved a ${decoded.format}`);
  const wram = stateFormat.wram(takenBytes);
  for (const { wram: at, bytes } of info.patterns) {
    const found = wram.subarray(at, at + bytes.length / 2);
    expect(hex(found) === bytes, `the cartridge's pattern at 0x${at.toString(16)} is missing from the taken state`);
  }
  checkRan(info, wram, wram, "taken state");
  const snapshot = Buffer.from(decoded.snapshot);

  // The work RAM the edits must leave: the same set on a ZSNES state.
  const zsnes = path.join(work, "expected.zst");
  fs.writeFileSync(zsnes, zsnesState(wram));
  runOk(options.cli, ["set", zsnes, ...EDITS]);
  const expectedWram = fs.readFileSync(zsnes).subarray(ZSNES_WRAM_OFFSET, ZSNES_WRAM_OFFSET + stateFormat.WRAM_SIZE);
  for (const { wram: at, bytes, what } of EDITED_BYTES) {
    const edited = hex(expectedWram.subarray(at, at + bytes.length));
    expect(edited === hex(bytes), `the ZSNES edit wrote ${edited} for the ${what}, not ${hex(bytes)}`);
    expect(hex(wram.subarray(at, at + bytes.length)) !== hex(bytes), `the ${what} already held the edit`);
  }

  const results = [];
  const jobs = [];
  const dir = path.join(work, options.mode);
  fs.mkdirSync(dir);
  for (const container of containers(takenBytes)) {
    const file = path.join(dir, container.file);
    const result = { container, file, error: null };
    results.push(result);
    try {
      if (options.mode === "self-check") {
        const edited = Buffer.from(snapshot);
        expectedWram.copy(edited, decoded.ramOffset);
        fs.writeFileSync(file, container.make(edited));
      } else {
        const original = container.make(snapshot);
        fs.writeFileSync(file, original);
        const set = run(options.cli, ["set", file, ...EDITS]);
        if (set.status !== 0) {
          const lines = set.stderr.trim().split("\n");
          const more = lines.length > 1 ? ` (and ${lines.length - 1} more lines)` : "";
          throw new Error(`quillmere-state set exited ${set.status}: ${lines[0]}${more}`);
        }
        checkEdited(original, fs.readFileSync(file), expectedWram, container);
      }
      // The core loads no gzip: the standalone snes9x does, and a player moving such a
      // state to RetroArch unpacks it first. So does this test.
      let loadable = file;
      if (container.name === "gzip") {
        loadable = `${file}.unpacked`;
        fs.writeFileSync(loadable, zlib.gunzipSync(fs.readFileSync(file)));
      }
      result.saved = `${file}.after`;
      jobs.push({ result, args: [rom, loadable, result.saved, "--frames", "1"] });
    } catch (error) {
      result.error = error.message;
    }
  }
  await harnessAll(coreDir, jobs);
  for (const job of jobs) {
    if (job.error) {
      job.result.error = job.error;
      continue;
    }
    try {
      const after = stateFormat.wram(fs.readFileSync(job.result.saved));
      checkRan(info, after, expectedWram, "the state saved after the load");
    } catch (error) {
      job.result.error = error.message;
    }
  }

  let failed = 0;
  for (const { container, file, error } of results) {
    if (error) failed++;
    const why = error ? ": " + error.trim().replace(/\s*\n\s*/g, " | ") : "";
    console.log(`${error ? "FAIL" : "ok  "} ${options.mode} ${container.name} (${path.basename(file)})${why}`);
  }
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(`emulator_test.js: ${error.stack || error.message}`);
  process.exit(1);
});
