// A static server for the built site on a free loopback port. It counts the
// bytes it sends per path, so a figure of what a page loads needs no proxy.
import { createServer } from 'node:http';
import { createReadStream, statSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.mp3': 'audio/mpeg',
    '.json': 'application/json',
    '.css': 'text/css; charset=utf-8',
    '.data': 'application/octet-stream',
    '.webmanifest': 'application/manifest+json',
    '.png': 'image/png',
};

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// The site built by scripts/build-web.sh: ECOPISTA_SITE, else build-web/site.
export function siteDir() {
    return resolve(process.env.ECOPISTA_SITE || join(repoRoot, 'build-web', 'site'));
}

export async function serveSite(root = siteDir()) {
    const sent = new Map();  // path -> bytes sent
    const server = createServer((req, res) => {
        const path = decodeURIComponent(new URL(req.url, 'http://loopback').pathname);
        const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
        let size = -1;
        try {
            if (file.startsWith(root + sep)) size = statSync(file).isFile() ? statSync(file).size : -1;
        } catch {
            size = -1;
        }
        if (size < 0) {
            res.writeHead(404, { 'content-type': 'text/plain' }).end('no existe');
            return;
        }
        res.writeHead(200, {
            'content-type': TYPES[extname(file)] || 'application/octet-stream',
            'content-length': size,
            'cache-control': 'no-store',
        });
        if (req.method === 'HEAD') {
            res.end();
            return;
        }
        sent.set(path, (sent.get(path) || 0) + size);
        createReadStream(file).pipe(res);
    });
    await new Promise((ok, fail) => {
        server.once('error', fail);
        server.listen(0, '127.0.0.1', ok);
    });
    return {
        url: `http://127.0.0.1:${server.address().port}/`,
        sent,
        // Every connection too, kept-alive ones included: a test that stops
        // the server means the page finds nothing there any more.
        close: () =>
            new Promise((ok) => {
                server.close(ok);
                server.closeAllConnections();
            }),
    };
}
