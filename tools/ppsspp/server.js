// The page's server: static files on 127.0.0.1 only, each answer sent with the headers that make
// the page cross-origin isolated, which PPSSPP's web build needs for its WebAssembly threads
// (SharedArrayBuffer). Each mount maps a URL prefix to one host folder; a request that leads
// outside its folder, through "..", an encoded slash or a symbolic link, is refused.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.json': 'application/json',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.css': 'text/css; charset=utf-8',
};

const ISOLATION = {
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cross-Origin-Resource-Policy': 'same-origin',
    'Cache-Control': 'no-store',
};

// The host file a URL path names under `mounts` ([{prefix: '/core/', dir: '/abs/folder'}]), or
// null when it names none or leads outside its folder.
function resolve(mounts, urlPath) {
    let decoded;
    try {
        decoded = decodeURIComponent(urlPath);
    } catch {
        return null;
    }
    if (decoded.includes('\0') || decoded.includes('\\')) return null;
    for (const m of mounts) {
        if (!decoded.startsWith(m.prefix)) continue;
        const rest = decoded.slice(m.prefix.length);
        const names = rest.split('/');
        if (names.some((n) => n === '..' || n === '.' || n === '')) return null;
        const file = path.join(m.dir, ...names);
        let real;
        try {
            real = fs.realpathSync(file);
        } catch {
            return null;
        }
        const root = fs.realpathSync(m.dir);
        if (real !== root && !real.startsWith(root + path.sep)) return null;
        return real;
    }
    return null;
}

// Starts the server on 127.0.0.1:`port` (0: any free port); resolves to {server, url}.
// `routes` maps exact URL paths to functions (req, res) for the few answers that are not files.
function serve({ mounts, port = 0, routes = {}, index = '/' }) {
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        const headers = { ...ISOLATION };
        if (routes[url.pathname]) return routes[url.pathname](req, res, headers);
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            res.writeHead(405, { ...headers, Allow: 'GET, HEAD' });
            return res.end();
        }
        const pathname = url.pathname === '/' ? index : url.pathname;
        const file = resolve(mounts, pathname);
        let stat;
        try {
            stat = file && fs.statSync(file);
        } catch {
            stat = null;
        }
        if (!stat || !stat.isFile()) {
            res.writeHead(404, { ...headers, 'Content-Type': 'text/plain' });
            return res.end('not found\n');
        }
        res.writeHead(200, {
            ...headers,
            'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
            'Content-Length': stat.size,
        });
        if (req.method === 'HEAD') return res.end();
        fs.createReadStream(file).pipe(res);
    });
    return new Promise((resolvePromise, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
            const { port: p } = server.address();
            resolvePromise({ server, url: `http://127.0.0.1:${p}/` });
        });
    });
}

module.exports = { serve, resolve };
