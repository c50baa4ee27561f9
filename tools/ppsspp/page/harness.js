// The page that boots PPSSPP's web build (the RetroArch core of @emulatorjs/core-ppsspp) with
// the files of one run, and lets its driver, or a person, play it.
//
// The server hands the page run/manifest.json: the files to write into the core's file system
// (PPSSPP's assets, the memory stick, the game), RetroArch's settings and the core's options,
// and the game to boot. Two ways to run:
//
//   #drive  the core's main loop runs only when the driver steps it: each step is one frame
//           of the handheld (one retro_run), so a run is the same frames with the same input
//           every time, however busy the machine is. The driver calls window.qm.
//   (none)  the core runs in real time and the keyboard is the handheld's buttons (--serve).
'use strict';

// RetroArch's joypad ids as the core's simulate_input takes them, by the handheld's button.
const PAD = {
    CROSS: 0, SQUARE: 1, SELECT: 2, START: 3, UP: 4, DOWN: 5, LEFT: 6, RIGHT: 7,
    CIRCLE: 8, TRIANGLE: 9, L: 10, R: 11,
};

// The line the core prints, on the page's own thread, in the first frame that runs the
// handheld: frames are counted from it.
const FIRST_FRAME_LINE = '[LOADER] Starting graphics...';

const qm = {
    PAD,
    log: [],          // every line the core printed, in order
    ready: false,     // the core is running (or stepping)
    error: null,      // what stopped the boot
    frame: -1,        // frames of the handheld run so far (drive mode): -1 before the first
    Module: null,
    inputs: [],       // serve mode: each button the keyboard pressed or let go, in order
};
window.qm = qm;

const driven = location.hash === '#drive';
let pending = null; // the core's next main-loop iteration, held until the driver steps it

if (driven) {
    // The core schedules each iteration of its main loop with requestAnimationFrame; in drive
    // mode the page keeps the callback and runs it when told, so frames follow the driver.
    window.requestAnimationFrame = (callback) => {
        pending = callback;
        return 1;
    };
}

// Yields to the browser's event loop without the 4 ms clamp of nested timers, so that the
// core's threads' messages (their log lines, their calls proxied to this thread) are taken.
function yieldOnce() {
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
    });
}

// The core asks for its next iteration at the end of each one; one that never asks has stopped
// (an exception in the core): only a real hang waits this long.
const STOPPED_MS = 60000;

async function nextIteration() {
    const since = performance.now();
    while (!pending) {
        if (performance.now() - since > STOPPED_MS) throw new Error('the core stopped running: ' + (qm.log.slice(-1)[0] || ''));
        await yieldOnce();
    }
    const callback = pending;
    pending = null;
    return callback;
}

// One frame of the core. The file system is the core's, so no call of it may overlap one.
async function runIteration() {
    const callback = await nextIteration();
    callback(performance.now());
}

function loadScript(src) {
    return new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = src;
        s.onload = resolve;
        s.onerror = () => reject(new Error('cannot load ' + src));
        document.head.appendChild(s);
    });
}

function mkdirs(FS, dir) {
    let cur = '';
    for (const name of dir.split('/')) {
        if (!name) continue;
        cur += '/' + name;
        if (!FS.analyzePath(cur).exists) FS.mkdir(cur);
    }
}

function writeFile(FS, file, data) {
    mkdirs(FS, file.slice(0, file.lastIndexOf('/')));
    FS.writeFile(file, data);
}

function status(text) {
    const el = document.getElementById('status');
    if (el) el.textContent = text;
}

async function boot() {
    const manifest = await (await fetch('run/manifest.json')).json();
    await loadScript('core/ppsspp_libretro.js');
    const Module = await window.EJS_Runtime({
        noInitialRun: true,
        arguments: [],
        preRun: [],
        postRun: [],
        canvas: document.getElementById('canvas'),
        parent: document.getElementById('screen'),
        callbacks: {},
        print: (line) => qm.log.push(line),
        printErr: (line) => qm.log.push(line),
        totalDependencies: 0,
        locateFile: (name) => 'core/' + name,
        getSavExt: () => '.srm',
    });
    qm.Module = Module;
    for (const d of manifest.dirs) mkdirs(Module.FS, d);
    // Fetched a few at a time: the assets alone are a hundred files.
    const files = manifest.files.slice();
    const workers = Array.from({ length: 8 }, async () => {
        for (let f = files.shift(); f; f = files.shift()) {
            const r = await fetch(f.url);
            if (!r.ok) throw new Error('cannot fetch ' + f.url + ': ' + r.status);
            writeFile(Module.FS, f.path, new Uint8Array(await r.arrayBuffer()));
        }
    });
    await Promise.all(workers);
    for (const t of manifest.texts) writeFile(Module.FS, t.path, t.text);
    status('booting ' + manifest.title + '…');
    Module.callMain(['-v', manifest.game]);
    // The page, not RetroArch, turns keys into buttons.
    Module._ejs_set_keyboard_enabled(0);
    Module.resumeMainLoop();
    if (driven) {
        // The boot runs in real time (the core's loader thread needs the page's thread to take
        // its messages), one iteration a display frame, up to the first frame of the handheld.
        // It is bounded in iterations, not in time: a busy machine runs fewer of them a second,
        // and its loader thread gets on less in each second too.
        for (let iterations = 0; ; ++iterations) {
            if (iterations >= manifest.bootFrames) throw new Error('the core did not start the game within ' + manifest.bootFrames + ' frames');
            const before = qm.log.length;
            await runIteration();
            if (qm.log.slice(before).some((l) => l.includes(FIRST_FRAME_LINE))) break;
            await new Promise((r) => setTimeout(r, 16));
        }
        qm.frame = 0;
    } else {
        keyboard(manifest.keys);
    }
    qm.ready = true;
    status(manifest.title + (driven ? '' : ': running'));
}

// Drive mode: the buttons held from now on, as the handheld's names.
qm.hold = (names) => {
    const held = new Set(names);
    for (const [name, id] of Object.entries(PAD)) qm.Module._simulate_input(0, id, held.has(name) ? 1 : 0);
};

function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
}

// Drive mode: plays the frames of a run up to frame `end`. Each event acts once the handheld
// has run its frame (`frame` frames since the first), in the order given:
//
//   {frame, hold: [BUTTON...]}   the buttons held from the next frame on (all others let go)
//   {frame, shot: NAME}          the picture of that frame, under NAME
//   {frame, mark: ID}            the bytes of each file of `watch` at that frame
//
// RetroArch takes a screenshot at the start of its next iteration, of the frame before it, so a
// shot of the last frame runs one frame more. Returns {shots: {NAME: PNG base64}, marks:
// [{mark, frame, files: [base64 or null]}], files: [base64 or null]} (the files at the end).
qm.play = async (events, end, watch) => {
    const FS = qm.Module.FS;
    const screenshot = '/screenshot.png';
    const read = (p) => (FS.analyzePath(p).exists ? base64(FS.readFile(p)) : null);
    const shots = {};
    const marks = [];
    let waiting = []; // shot names that the next screenshot answers
    let i = 0;
    for (;;) {
        while (i < events.length && events[i].frame <= qm.frame) {
            const e = events[i++];
            if (e.hold) {
                qm.hold(e.hold);
            } else if (e.shot !== undefined) {
                if (!waiting.length) {
                    if (FS.analyzePath(screenshot).exists) FS.unlink(screenshot);
                    qm.Module._cmd_take_screenshot();
                }
                waiting.push(e.shot);
            } else if (e.mark !== undefined) {
                marks.push({ mark: e.mark, frame: qm.frame, files: watch.map(read) });
            }
        }
        if (qm.frame >= end && !waiting.length) break;
        await runIteration();
        ++qm.frame;
        if (waiting.length) {
            // No screenshot: the core has shown no frame yet (the game has set no frame buffer),
            // and the display is black.
            let png = null;
            if (FS.analyzePath(screenshot).exists) {
                png = base64(FS.readFile(screenshot));
                FS.unlink(screenshot);
            }
            for (const name of waiting) shots[name] = png;
            waiting = [];
        }
        await yieldOnce();
    }
    return { shots, marks, files: watch.map(read) };
};

// Serve mode: the keys of `keys` ({KeyboardEvent.code: button}) are the handheld's buttons.
function keyboard(keys) {
    const held = new Set();
    const set = (e, down) => {
        const button = keys[e.code];
        if (button === undefined) return;
        e.preventDefault();
        if (down === held.has(e.code)) return;
        if (down) held.add(e.code);
        else held.delete(e.code);
        qm.Module._simulate_input(0, PAD[button], down ? 1 : 0);
        qm.inputs.push([button, down]);
    };
    window.addEventListener('keydown', (e) => set(e, true), true);
    window.addEventListener('keyup', (e) => set(e, false), true);
    const table = document.getElementById('keys');
    if (table) {
        const rows = Object.entries(keys).map(([code, button]) => `<tr><td><kbd>${code}</kbd></td><td>${button}</td></tr>`);
        table.innerHTML = '<table>' + rows.join('') + '</table>';
    }
}

boot().catch((e) => {
    qm.error = String((e && e.message) || e);
    status('PPSSPP did not start: ' + qm.error);
});
