"use strict";
// Runs the snes9x libretro core of @emulatorjs/core-snes9x (RetroArch and snes9x compiled
// to WebAssembly) headless under Node, one frame at a time.
//
// The build is made for a web page, so the globals it touches get plain stand-ins, every
// RetroArch driver is "null", and the main loop's requestAnimationFrame only queues its
// callback: each call of frame() runs one pass of RetroArch's main loop, which runs the
// core for one frame.

const fs = require("fs");
const path = require("path");

const CONFIG_DIR = "/home/web_user/.config/retroarch";

const noop = () => {};

function installBrowserStandIns(queue) {
  const canvas = {
    width: 256,
    height: 224,
    style: {},
    getContext: () => null,
    addEventListener: noop,
    removeEventListener: noop,
    getBoundingClientRect: () => ({ left: 0, top: 0, width: 256, height: 224 }),
  };
  const g = globalThis;
  g.window = g;
  g.document = {
    addEventListener: noop,
    removeEventListener: noop,
    createElement: () => canvas,
    getElementById: () => null,
    querySelector: () => null,
    body: {},
    visibilityState: "visible",
  };
  // Node 21 and later have a navigator of their own that cannot be assigned to.
  Object.defineProperty(g, "navigator", {
    value: { userAgent: "node", getGamepads: () => [] },
    configurable: true,
    writable: true,
  });
  g.addEventListener = noop;
  g.removeEventListener = noop;
  g.devicePixelRatio = 1;
  g.resizeTo = noop;
  g.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  g.requestAnimationFrame = (callback) => queue.push(callback);
  // Node 18 (Debian 12) keeps Web Crypto out of the globals; the runtime draws random bytes
  // from it.
  if (!g.crypto) g.crypto = require("crypto").webcrypto;
  return canvas;
}

function mkdirs(FS, dir) {
  let current = "";
  for (const part of dir.split("/").filter(Boolean)) {
    current += "/" + part;
    if (!FS.analyzePath(current).exists) FS.mkdir(current);
  }
}

// The RetroArch configuration: no video, sound, input or menu, no automatic state loads
// or saves, and any settings a caller names on top.
function retroarchConfig(settings) {
  const all = {
    video_driver: "null",
    audio_driver: "null",
    input_driver: "null",
    input_joypad_driver: "null",
    menu_driver: "null",
    savestate_auto_load: "false",
    savestate_auto_save: "false",
    ...settings,
  };
  return Object.entries(all)
    .map(([key, value]) => `${key} = "${value}"\n`)
    .join("");
}

// Starts the core in coreDir (the unpacked snes9x-wasm.data) on the cartridge at romPath.
// options.settings: extra retroarch.cfg settings; options.log: a function that gets each
// line of the core's and RetroArch's log; options.verbose: RetroArch logs everything.
async function startCore(coreDir, romPath, options = {}) {
  const queue = [];
  const canvas = installBrowserStandIns(queue);
  const log = options.log || noop;
  const factory = require(path.join(coreDir, "snes9x_libretro.js"));
  const M = await factory({
    noInitialRun: true,
    canvas,
    wasmBinary: fs.readFileSync(path.join(coreDir, "snes9x_libretro.wasm")),
    arguments: [],
    preRun: [],
    postRun: [],
    callbacks: {},
    print: log,
    printErr: log,
    locateFile: (file) => path.join(coreDir, file),
  });
  const FS = M.FS;
  mkdirs(FS, CONFIG_DIR);
  FS.writeFile(`${CONFIG_DIR}/retroarch.cfg`, retroarchConfig(options.settings || {}));
  const romName = "/" + path.basename(romPath);
  FS.writeFile(romName, fs.readFileSync(romPath));
  M.callMain(options.verbose ? ["-v", romName] : [romName]);

  const saveStateInfo = M.cwrap("save_state_info", "string", []);
  const loadState = M.cwrap("load_state", "number", ["string", "number"]);

  const core = {
    FS,
    frameCount: () => M._get_current_frame_count(),
    // Runs n passes of the main loop, one frame each.
    frame(n = 1) {
      for (let i = 0; i < n; i++) {
        const callback = queue.shift();
        if (!callback) throw new Error("the core's main loop has stopped");
        callback(performance.now());
      }
    },
    // A fresh state of the running core, as RetroArch keeps it in memory (RASTATE).
    saveState() {
      const [size, pointer, ok] = saveStateInfo().split("|");
      if (ok !== "1") throw new Error(`the core could not save a state: ${size}`);
      const start = Number(pointer);
      return Buffer.from(M.HEAPU8.subarray(start, start + Number(size)));
    },
    // Loads a state through RetroArch's own file loading, as its "Load State" does. The
    // call says nothing about failure, so callers check the work RAM afterwards.
    loadState(bytes, name = "/load.state") {
      FS.writeFile(name, bytes);
      loadState(name, 0);
    },
  };
  return core;
}

module.exports = { startCore };
