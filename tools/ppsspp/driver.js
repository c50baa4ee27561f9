// The driver of one run on PPSSPP: `node driver.js PLAN.json` (quillomaret-sim ppsspp writes
// the plan). It serves the page (page/) and the run's files on 127.0.0.1, opens the page in
// headless Chromium, boots the core, plays the plan's frames and writes what it saw into the
// plan's `out` folder:
//
//   shots/NAME      the core's picture after each shot's frame (PNG, 480 × 272)
//   marks.json      at each mark's frame: the bytes of each watched file of the stick
//   files/N         each watched file as the run left it (N: its place in `watch`)
//   ppsspp.log      every line the core printed
//
// With `serve` set it prints the page's address and serves until it is ended (SIGINT or
// SIGTERM), for a person to play in their own browser.
//
// Exit status 0 done, 1 the run failed (the reason on standard error).
'use strict';

const fs = require('fs');
const path = require('path');
const { serve } = require('./server.js');

// The settings of RetroArch for a run: the folders the core reads, its log at full length, no
// menu and no sound (nothing listens), the screenshot of the core's own frame.
function retroarchConfig() {
    return [
        'system_directory = "/system"',
        'savefile_directory = "/saves"',
        'savestate_directory = "/states"',
        'screenshot_directory = "/"',
        'video_gpu_screenshot = "false"',
        'log_verbosity = "true"',
        'libretro_log_level = "0"',
        'frontend_log_level = "0"',
        'global_core_options = "true"',
        'core_options_path = "/home/web_user/retroarch/core.opt"',
        'game_specific_options = "false"',
        'config_save_on_exit = "false"',
        'menu_driver = "null"',
        'pause_nonactive = "false"',
        'video_vsync = "true"',
        'audio_sync = "false"',
        'audio_enable = "false"',
        'audio_driver = "null"',
        'fps_update_interval = "256"',
        'video_smooth = "false"',
        'input_autodetect_enable = "false"',
        '',
    ].join('\n');
}

// The core's options: the software renderer (whose frames do not depend on the host's GPU),
// the whole 272 rows, no frame skipping, the stick inserted, I/O at once. Bad memory accesses
// are let through as on PPSSPP's default, and logged, so a run tells them.
//
// The first model, with its 32 MiB of RAM: this build reserves the handheld's address space
// only up to 0x0A000000 (one 160 MiB block, base + address), but gives a game that is a bare
// ELF 64 MiB on every later model. The upper 32 MiB then lie on the core's own heap, where
// its thread stacks are; the kernel's clearing of RAM at boot kills one of those threads, and
// once a thread has died every blocking wait on the page's thread is abandoned, among them
// the wait for each sceIoRead and sceIoWrite of a file, whose caller then never wakes.
function coreOptions() {
    return [
        'ppsspp_psp_model = "psp_1000"',
        'ppsspp_software_rendering = "enabled"',
        'ppsspp_cropto16x9 = "disabled"',
        'ppsspp_internal_resolution = "480x272"',
        'ppsspp_frameskip = "disabled"',
        'ppsspp_auto_frameskip = "disabled"',
        'ppsspp_frame_duplication = "disabled"',
        'ppsspp_io_timing_method = "Fast"',
        'ppsspp_ignore_bad_memory_access = "enabled"',
        'ppsspp_memstick_inserted = "enabled"',
        'ppsspp_enable_upnp = "disabled"',
        'ppsspp_enable_wlan = "disabled"',
        'ppsspp_language = "English"',
        '',
    ].join('\n');
}

// A black picture of the screen, as PNG: what the display shows before the core's first frame.
function blackPng(width = 480, height = 272) {
    const zlib = require('zlib');
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (buf) => {
        let c = 0xffffffff;
        for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32BE(data.length, 0);
        head.write(type, 4, 'ascii');
        const tail = Buffer.alloc(4);
        tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
        return Buffer.concat([head, data, tail]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr.writeUInt8(8, 8); // bit depth
    ihdr.writeUInt8(2, 9); // RGB
    const rows = Buffer.alloc((width * 3 + 1) * height);
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
    ]);
}

function walk(dir, rel = '') {
    const out = [];
    for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
        const r = rel ? rel + '/' + entry.name : entry.name;
        if (entry.isDirectory()) out.push({ dir: r }, ...walk(dir, r));
        else if (entry.isFile()) out.push({ file: r });
    }
    return out;
}

// The page's manifest: every file the core's file system gets, under the URL it is served at.
function manifest(plan) {
    const files = [];
    const dirs = ['/saves/PPSSPP', '/states', '/game'];
    const add = (prefix, fsRoot, hostRoot) => {
        for (const e of walk(hostRoot)) {
            if (e.dir) dirs.push(fsRoot + '/' + e.dir);
            else files.push({ path: fsRoot + '/' + e.file, url: prefix + e.file.split('/').map(encodeURIComponent).join('/') });
        }
    };
    add('system/', '/system', plan.system);
    add('stick/', '/saves/PPSSPP', plan.stick);
    const game = '/game/' + path.basename(plan.game);
    files.push({ path: game, url: 'game/' + encodeURIComponent(path.basename(plan.game)) });
    return {
        title: plan.title,
        game,
        dirs,
        files,
        texts: [
            { path: '/home/web_user/.config/retroarch/retroarch.cfg', text: retroarchConfig() },
            { path: '/home/web_user/retroarch/core.opt', text: coreOptions() },
        ],
        // A boot takes 10 to 15 iterations, on one processor as on two.
        bootFrames: plan.bootFrames || 1800,
        keys: plan.keys || {},
    };
}

function fail(message) {
    process.stderr.write('ppsspp driver: ' + message + '\n');
    process.exit(1);
}

// Chromium as the harness runs it: headless, its WebGL on SwiftShader (PPSSPP then draws with
// its own software renderer), none of the background traffic a closed network refuses. As root
// it must run without its sandbox.
function chromiumArgs() {
    const args = [
        '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-quic', '--no-first-run', '--disable-extensions', '--mute-audio',
        '--autoplay-policy=no-user-gesture-required',
    ];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    return args;
}

async function main() {
    const planFile = process.argv[2];
    if (!planFile || process.argv.length > 3) {
        process.stderr.write('usage: node driver.js PLAN.json\n');
        process.exit(2);
    }
    let plan;
    try {
        plan = JSON.parse(fs.readFileSync(planFile, 'utf8'));
    } catch (e) {
        fail(planFile + ': ' + e.message);
    }
    const m = manifest(plan);
    const routes = {
        '/run/manifest.json': (req, res, headers) => {
            res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
            res.end(JSON.stringify(m));
        },
        '/favicon.ico': (req, res, headers) => {
            res.writeHead(204, headers);
            res.end();
        },
    };
    const mounts = [
        { prefix: '/core/', dir: plan.core },
        { prefix: '/run/system/', dir: plan.system },
        { prefix: '/run/stick/', dir: plan.stick },
        { prefix: '/run/game/', dir: path.dirname(plan.game) },
        { prefix: '/', dir: plan.page },
    ];
    for (const f of m.files) f.url = 'run/' + f.url;
    const { server, url } = await serve({ mounts, routes, port: plan.port || 0, index: '/index.html' });

    if (plan.serve) {
        process.stdout.write(url + '\n');
        const stop = () => {
            server.close();
            process.exit(0);
        };
        process.on('SIGINT', stop);
        process.on('SIGTERM', stop);
        return;
    }

    const puppeteer = require('puppeteer-core');
    const log = [];
    let browser;
    let page;
    const ended = (signal) => {
        if (browser) browser.process()?.kill('SIGKILL');
        process.exit(signal === 'SIGINT' ? 130 : 143);
    };
    process.on('SIGINT', ended);
    process.on('SIGTERM', ended);
    try {
        browser = await puppeteer.launch({
            executablePath: plan.chromium,
            headless: true,
            args: chromiumArgs(),
            userDataDir: plan.profile,
            protocolTimeout: 600000,
        });
        page = await browser.newPage();
        page.on('pageerror', (e) => log.push('page error: ' + e.message));
        await page.goto(url + '#drive');
        // The page bounds the boot itself, in iterations of the core.
        await page.waitForFunction('window.qm && (window.qm.ready || window.qm.error)', { timeout: 0, polling: 100 });
        const error = await page.evaluate('window.qm.error');
        if (error) throw new Error(error);
        const result = await page.evaluate(
            (events, end, watch) => window.qm.play(events, end, watch),
            plan.events, plan.end, plan.watch.map((w) => '/saves/PPSSPP/' + w));
        fs.mkdirSync(path.join(plan.out, 'shots'), { recursive: true });
        fs.mkdirSync(path.join(plan.out, 'files'), { recursive: true });
        for (const [name, png] of Object.entries(result.shots)) {
            const file = path.join(plan.out, 'shots', name);
            fs.mkdirSync(path.dirname(file), { recursive: true });
            fs.writeFileSync(file, png === null ? blackPng() : Buffer.from(png, 'base64'));
        }
        result.files.forEach((b64, i) => {
            if (b64 !== null) fs.writeFileSync(path.join(plan.out, 'files', String(i)), Buffer.from(b64, 'base64'));
        });
        fs.writeFileSync(path.join(plan.out, 'marks.json'), JSON.stringify(result.marks));
        log.push(...(await page.evaluate('window.qm.log')));
    } catch (e) {
        if (page) log.push(...(await page.evaluate('window.qm ? window.qm.log : []').catch(() => [])));
        fs.mkdirSync(plan.out, { recursive: true });
        fs.writeFileSync(path.join(plan.out, 'ppsspp.log'), log.join('\n') + '\n');
        fail(e.message);
    } finally {
        if (browser) await browser.close().catch(() => {});
        server.close();
    }
    fs.writeFileSync(path.join(plan.out, 'ppsspp.log'), log.join('\n') + '\n');
}

main().catch((e) => fail(e.stack || String(e)));
