// Figures of the installed page in headless Chromium on this machine, run by
// hand (a benchmark: it reports, it never fails on a figure):
//   - the service worker's cache: files and bytes of the bodies it holds,
//     and what navigator.storage.estimate() says the origin uses;
//   - ms from a reload's start (the page's time origin) to Empezar enabled
//     (the page's state "ready": script, wasm and sounds loaded and decoded),
//     with the server up and with it stopped (the worker answering alone);
//     median over several reloads.
// Usage: node bench/offline_figures.mjs [BUILD_DIR]   (default build-web; the
// site is BUILD_DIR/site, built by scripts/build-web.sh; the node packages
// come from `npm ci` in web/tests)
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';

import { GamePage, launch } from '../web/tests/support/browser.mjs';
import { serveSite } from '../web/tests/support/site.mjs';

const RELOADS = 7;

const site = resolve(process.argv[2] || 'build-web', 'site');

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const ms = (v) => `${v.toFixed(1)} ms`;
const summary = (values) =>
    `median ${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))}, n ${values.length})`;

// Put in the page before its scripts: when Empezar becomes usable.
function stampReady() {
    new MutationObserver(() => {
        if (document.body && document.body.dataset.state === 'ready' && window.__readyAt === undefined)
            window.__readyAt = performance.now();
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-state'] });
}

async function reloadsToReady(game) {
    const figures = [];
    for (let i = 0; i < RELOADS; i++) {
        await game.reload();
        figures.push(await game.page.evaluate(() => window.__readyAt));
    }
    return figures;
}

const server = await serveSite(site);
const chrome = await launch();
try {
    const game = await GamePage.open(chrome.browser, server.url, { prepare: (page) => page.evaluateOnNewDocument(stampReady) });
    await game.waitFor(() => navigator.serviceWorker.controller !== null, [], 60000, 'the service worker in control');
    const cache = await game.page.evaluate(async () => {
        let files = 0;
        let bytes = 0;
        for (const name of await caches.keys()) {
            const open = await caches.open(name);
            for (const request of await open.keys()) {
                files += 1;
                bytes += (await (await open.match(request)).arrayBuffer()).byteLength;
            }
        }
        const estimate = navigator.storage && navigator.storage.estimate ? await navigator.storage.estimate() : {};
        return { files, bytes, usage: estimate.usage };
    });
    const online = await reloadsToReady(game);
    await server.close();
    const offline = await reloadsToReady(game);

    console.log(`machine: nproc ${execFileSync('nproc').toString().trim()}; uptime:${execFileSync('uptime').toString().trim().replace(/^.*?(load)/, ' $1')}`);
    console.log(`cache: ${cache.files} files, ${cache.bytes} bytes of bodies; storage.estimate() usage ${cache.usage} bytes`);
    console.log(`reload to Empezar enabled, server up (worker in control): ${summary(online)}`);
    console.log(`reload to Empezar enabled, server stopped: ${summary(offline)}`);
} finally {
    await chrome.close();
    await server.close().catch(() => {});
}
