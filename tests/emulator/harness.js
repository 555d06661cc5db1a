#!/usr/bin/env node
"use strict";
// Runs the snes9x core headless on a cartridge and takes or loads states.
//
//   harness.js take   --core DIR ROM OUT [--frames N]
//       starts the cartridge, runs N frames (default 30), writes the core's state to OUT
//   harness.js reload --core DIR ROM IN OUT [--frames N]
//       starts the cartridge, loads the state file IN through RetroArch's own loading, runs
//       N more frames (default 1) and writes the core's new state to OUT
//   harness.js wram FILE ADDRESS LENGTH
//       prints LENGTH bytes of the work RAM of the state FILE (any container) in hex,
//       ADDRESS as a work RAM offset ($7E:0656 is 0x0656, $7F:8000 is 0x18000)
//
// The states the core writes are RASTATE containers around a snes9x snapshot.
// QUILL_EMULATOR_LOG=1 shows RetroArch's and the core's log on standard error.

const fs = require("fs");
const { startCore } = require("./core.js");
const stateFormat = require("./state_format.js");

const coreOptions =
  process.env.QUILL_EMULATOR_LOG === "1" ? { verbose: true, log: (line) => process.stderr.write(`${line}\n`) } : {};

function parseArgs(argv) {
  const options = { positional: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--core" || argv[i] === "--frames") options[argv[i].slice(2)] = argv[++i];
    else options.positional.push(argv[i]);
  }
  return options;
}

function usage(message) {
  process.stderr.write(`harness.js: ${message}\n`);
  process.exit(2);
}

// Loads `bytes` into a core that runs the cartridge and returns the state it saves after
// `frames` frames of the cartridge. RetroArch applies a load in the next pass of its main
// loop, so the cartridge runs from the pass after that one.
async function reload(coreDir, romPath, bytes, frames) {
  const core = await startCore(coreDir, romPath, coreOptions);
  core.frame(1);
  core.loadState(bytes);
  core.frame(1 + frames);
  return core.saveState();
}

async function take(coreDir, romPath, frames) {
  const core = await startCore(coreDir, romPath, coreOptions);
  core.frame(frames);
  return core.saveState();
}

async function main() {
  const [command, ...rest] = process.argv.slice(2);
  const options = parseArgs(rest);
  const frames = options.frames === undefined ? undefined : Number(options.frames);
  if (frames !== undefined && !(Number.isInteger(frames) && frames >= 0)) usage("--frames takes a count");
  const args = options.positional;
  if (command === "take" || command === "reload") {
    if (!options.core) usage("--core DIR is missing");
    const state =
      command === "take"
        ? (args.length === 2 || usage("take ROM OUT"), await take(options.core, args[0], frames ?? 30))
        : (args.length === 3 || usage("reload ROM IN OUT"),
          await reload(options.core, args[0], fs.readFileSync(args[1]), frames ?? 1));
    fs.writeFileSync(args[args.length - 1], state);
  } else if (command === "wram") {
    if (args.length !== 3) usage("wram FILE ADDRESS LENGTH");
    const wram = stateFormat.wram(fs.readFileSync(args[0]));
    const at = Number(args[1]);
    process.stdout.write(wram.subarray(at, at + Number(args[2])).toString("hex") + "\n");
  } else {
    usage("the command is take, reload or wram");
  }
}

if (require.main === module) {
  main().then(
    () => process.exit(0),
    (error) => {
      process.stderr.write(`harness.js: ${error.message}\n`);
      process.exit(1);
    },
  );
}

module.exports = { take, reload };
