// The page of `quillomaret-sim ppsspp --serve` as a person's browser gets it: node
// serve_check.js URL HARNESS_DIR CHROMIUM OUT. Checks the server's headers and that it serves
// nothing outside its folders, then opens the page in headless Chromium, waits for PPSSPP to
// run, sees the picture move, presses keys on the page and sees them reach the core as the
// handheld's buttons. Then it presses the hotkey of the served stick's quillomaret.ini
// (Backspace SELECT and Return START), sees the picture stand still while the menu is open,
// presses X (CROSS) and sees it move again. The core's own frames of the open menu and of the
// game after it are written to OUT/menu.png and OUT/after.png for the test to hold to the
// simulator's. Every wait is counted in the core's frames (a generous bound in time only for
// a core that stops). Exit 0 when all held; the first that did not on standard error.
'use strict';
const fs = require('fs');
const path = require('path');
const [url, harness, chromium, out] = process.argv.slice(2);
const puppeteer = require(harness + '/node_modules/puppeteer-core');

// Thrown, so that the browser is closed before the check ends.
class Failed extends Error {}
function fail(what) {
    throw new Failed(what);
}

(async () => {
    const page0 = await fetch(url);
    if (page0.status !== 200) fail('the page: HTTP ' + page0.status);
    if (page0.headers.get('cross-origin-opener-policy') !== 'same-origin') fail('no Cross-Origin-Opener-Policy');
    if (page0.headers.get('cross-origin-embedder-policy') !== 'require-corp') fail('no Cross-Origin-Embedder-Policy');
    // Sent as they are (fetch would fold the dot segments away before the server saw them).
    const raw = (path) => new Promise((resolve, reject) => {
        const u = new URL(url);
        require('http').get({ host: u.hostname, port: u.port, path }, (res) => {
            res.resume();
            resolve(res.statusCode);
        }).on('error', reject);
    });
    for (const outside of ['/../../../etc/passwd', '/run/stick/..%2F..%2Fplan.json', '/run/stick/%2e%2e%2Fplan.json',
                           '/run/stick/a%00b', '/../../etc/passwd']) {
        const status = await raw(outside);
        if (status !== 404) fail(outside + ': HTTP ' + status);
    }
    if ((await raw('/core/ppsspp_libretro.js')) !== 200) fail('the core is not served');
    const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    // No wait below has a time of its own: a busy machine runs the core's frames slower, and the
    // bounds that judge are in frames; a core that stops is ctest's timeout to end.
    const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                             protocolTimeout: 600000 });
    try {
        const page = await browser.newPage();
        await page.goto(url);
        await page.waitForFunction('window.qm && (window.qm.ready || window.qm.error)', { timeout: 0, polling: 100 });
        const error = await page.evaluate('window.qm.error');
        if (error) fail('PPSSPP did not start: ' + error);

        const frame = () => page.evaluate('window.qm.Module._get_current_frame_count()');
        const untilFrame = (n) => page.waitForFunction(`window.qm.Module._get_current_frame_count() >= ${n}`,
                                                       { timeout: 0, polling: 20 });
        const canvas = await page.$('#canvas');
        // The canvas as the person sees it, `frames` frames of the core after the last one.
        const after = async (frames) => {
            await untilFrame((await frame()) + frames);
            return canvas.screenshot();
        };
        // Waits, up to `bound` frames, for two pictures 20 frames apart to be the same
        // (`still`) or to differ; the later one.
        const until = async (still, bound) => {
            const end = (await frame()) + bound;
            let a = await after(0);
            for (;;) {
                const b = await after(20);
                if ((Buffer.compare(a, b) === 0) === still) return b;
                if ((await frame()) > end) fail('the picture ' + (still ? 'did not stand still' : 'stood still') + ' within ' + bound + ' frames');
                a = b;
            }
        };
        const hold = async (keys, frames) => {
            for (const k of keys) await page.keyboard.down(k);
            await untilFrame((await frame()) + frames);
            for (const k of keys) await page.keyboard.up(k);
        };
        // The core's own 480 x 272 frame (RetroArch's screenshot, taken at its next iteration).
        const shot = async (name) => {
            const bytes = await page.evaluate(async () => {
                const FS = window.qm.Module.FS;
                const file = '/screenshot.png';
                if (FS.analyzePath(file).exists) FS.unlink(file);
                window.qm.Module._cmd_take_screenshot();
                const end = window.qm.Module._get_current_frame_count() + 600;
                while (!FS.analyzePath(file).exists) {
                    if (window.qm.Module._get_current_frame_count() > end) return null;
                    await new Promise((r) => setTimeout(r, 20));
                }
                return Array.from(FS.readFile(file));
            });
            if (!bytes) fail('no screenshot of the core for ' + name);
            fs.writeFileSync(path.join(out, name), Buffer.from(bytes));
        };

        // The game draws every frame: two pictures of the canvas 60 frames apart differ.
        await untilFrame(180);
        const a = await after(0);
        if (Buffer.compare(a, await after(60)) === 0) fail('the picture stood still');
        await page.focus('#canvas');
        await page.keyboard.down('KeyQ');
        await page.keyboard.down('KeyW');
        await page.keyboard.up('KeyQ');
        await page.keyboard.up('KeyW');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('KeyN'); // NOTE: the port has none, the page takes no key for it
        let inputs = JSON.stringify(await page.evaluate('window.qm.inputs'));
        let want = JSON.stringify([['L', true], ['R', true], ['L', false], ['R', false], ['RIGHT', true], ['RIGHT', false]]);
        if (inputs !== want) fail('the keys gave ' + inputs + ', not ' + want);

        // The hotkey: the menu opens and the game stands still under it, picture after picture.
        await hold(['Backspace', 'Enter'], 10);
        const menu = await until(true, 600);
        for (let i = 0; i < 3; ++i)
            if (Buffer.compare(menu, await after(30)) !== 0) fail('the picture moved while the menu was open');
        await shot('menu.png');
        // CROSS closes it and the game runs on.
        await hold(['KeyX'], 10);
        await until(false, 600);
        await shot('after.png');
        inputs = JSON.stringify((await page.evaluate('window.qm.inputs')).slice(6));
        want = JSON.stringify([['SELECT', true], ['START', true], ['SELECT', false], ['START', false], ['CROSS', true], ['CROSS', false]]);
        if (inputs !== want) fail('the keys gave ' + inputs + ', not ' + want);
    } finally {
        await browser.close();
    }
})().catch((e) => {
    process.stderr.write('serve_check: ' + (e instanceof Failed ? e.message : e.stack || String(e)) + '\n');
    process.exit(1);
});
