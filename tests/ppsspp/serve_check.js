// The page of `quillomaret-sim ppsspp --serve` as a person's browser gets it: node
// serve_check.js URL HARNESS_DIR CHROMIUM. Checks the server's headers and that it serves
// nothing outside its folders, then opens the page in headless Chromium, waits for PPSSPP to
// run, sees the picture move, presses keys on the page and sees them reach the core as the
// handheld's buttons. Exit 0 when all held; the first that did not on standard error.
'use strict';
const [url, harness, chromium] = process.argv.slice(2);
const puppeteer = require(harness + '/node_modules/puppeteer-core');

function fail(what) {
    process.stderr.write('serve_check: ' + what + '\n');
    process.exit(1);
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
    const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
    try {
        const page = await browser.newPage();
        await page.goto(url);
        await page.waitForFunction('window.qm && (window.qm.ready || window.qm.error)', { timeout: 120000 });
        const error = await page.evaluate('window.qm.error');
        if (error) fail('PPSSPP did not start: ' + error);
        // The game draws every frame: two pictures of the canvas a second apart differ.
        await page.waitForFunction('window.qm.Module._get_current_frame_count() > 180', { timeout: 120000 });
        const canvas = await page.$('#canvas');
        const a = await canvas.screenshot();
        await new Promise((r) => setTimeout(r, 1000));
        const b = await canvas.screenshot();
        if (Buffer.compare(a, b) === 0) fail('the picture stood still');
        await page.focus('#canvas');
        await page.keyboard.down('KeyQ');
        await page.keyboard.down('KeyW');
        await page.keyboard.up('KeyQ');
        await page.keyboard.up('KeyW');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('KeyN'); // NOTE: the port has none, the page takes no key for it
        const inputs = JSON.stringify(await page.evaluate('window.qm.inputs'));
        const want = JSON.stringify([['L', true], ['R', true], ['L', false], ['R', false], ['RIGHT', true], ['RIGHT', false]]);
        if (inputs !== want) fail('the keys gave ' + inputs + ', not ' + want);
    } finally {
        await browser.close();
    }
})().catch((e) => fail(e.stack || String(e)));
