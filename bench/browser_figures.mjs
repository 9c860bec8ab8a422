// Figures of the web edition in headless Chromium on this machine, run by
// hand (a benchmark: it reports, it never fails on a figure):
//   - ms from the Empezar key to the first message in the live region
//     (median over several page loads);
//   - ms from a throw's Space to the start of its cue's buffer, measured in
//     the page (performance.now() at keydown and in the patched start());
//   - the same for a throw by touch: each tap an EcoPage.pressKey(.., 'touch',
//     ..) as the page's touch controls make it, timed from that call;
//   - bytes the page loads (HTML, script, wasm, sounds) and of the wasm alone.
// Usage: node bench/browser_figures.mjs [BUILD_DIR]   (default build-web; the
// site is BUILD_DIR/site, built by scripts/build-web.sh; the node packages
// come from `npm ci` in web/tests)
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { GamePage, launch, sleep } from '../web/tests/support/browser.mjs';
import { serveSite } from '../web/tests/support/site.mjs';

const LOADS = 7;
const THROWS = 7;

const site = resolve(process.argv[2] || 'build-web', 'site');

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const ms = (v) => `${v.toFixed(1)} ms`;
const spread = (values) => `(min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))}, n ${values.length})`;

// The delay from the last keydown of `code` to the first entry of a probe
// list at or after it.
async function sinceKey(game, code, list, field) {
    return game.page.evaluate(
        (c, l, f) => {
            const keys = window.__eco.keys.filter((k) => k.code === c);
            const key = keys[keys.length - 1];
            const after = window.__eco[l].find((e) => e.t >= key.t);
            return after ? after[f] - key.t : null;
        },
        code,
        list,
        field,
    );
}

async function startToFirstMessage(browser, url) {
    const figures = [];
    for (let i = 0; i < LOADS; i++) {
        const game = await GamePage.open(browser, url);
        await game.start();
        await game.waitForSaid(/[^]/);
        figures.push(await sinceKey(game, 'Enter', 'live', 't'));
        await game.page.close();
    }
    return figures;
}

// In practice, a ball after another: the first tap starts the power tone,
// the third releases the ball and its roll.
async function throwToCue(browser, url) {
    const game = await GamePage.open(browser, url);
    await game.startToMenu();
    await game.downTo(/^Modo práctica$/);
    await game.press('Enter');
    const first = [];
    const release = [];
    for (let i = 0; i < THROWS; i++) {
        await game.waitForField('phase', 'Listo para tirar', 60000);
        await sleep(300);
        await game.press('Space');
        await sleep(100);
        first.push(await sinceKey(game, 'Space', 'starts', 'at'));
        await sleep(1500);
        await game.press('Space');
        await sleep(375);
        await game.press('Space');
        await sleep(100);
        release.push(await sinceKey(game, 'Space', 'starts', 'at'));
        await game.waitFor(
            () => document.querySelector('#panel-fields dd[data-key="phase"]').textContent.trim() !== 'Listo para tirar',
            [],
            10000,
            'the ball to leave',
        );
    }
    await game.page.close();
    return { first, release };
}

// The same balls by touch: each tap is the touch controls' call, timed from
// just before it.
async function touchToCue(browser, url) {
    const game = await GamePage.open(browser, url);
    await game.startToMenu();
    await game.downTo(/^Modo práctica$/);
    await game.press('Enter');
    const tapNow = () =>
        game.page.evaluate(() => {
            const t = performance.now();
            EcoPage.pressKey('Space', 'touch', t);
            EcoPage.releaseKey('Space', 'touch', t);
            return t;
        });
    const sinceTap = (t) =>
        game.page.evaluate((from) => {
            const after = window.__eco.starts.find((e) => e.t >= from);
            return after ? after.at - from : null;
        }, t);
    const first = [];
    const release = [];
    for (let i = 0; i < THROWS; i++) {
        await game.waitForField('phase', 'Listo para tirar', 60000);
        await sleep(300);
        const charge = await tapNow();
        await sleep(100);
        first.push(await sinceTap(charge));
        await sleep(1500);
        await tapNow();
        await sleep(375);
        const out = await tapNow();
        await sleep(100);
        release.push(await sinceTap(out));
        await game.waitFor(
            () => document.querySelector('#panel-fields dd[data-key="phase"]').textContent.trim() !== 'Listo para tirar',
            [],
            10000,
            'the ball to leave',
        );
    }
    await game.page.close();
    return { first, release };
}

// What one page load and a start fetch, as counted by the server.
async function loadedBytes(browser, server) {
    server.sent.clear();
    const game = await GamePage.open(browser, server.url);
    await game.startToMenu();
    await sleep(2000);
    await game.page.close();
    const files = [...server.sent.entries()];
    const total = files.reduce((sum, [, bytes]) => sum + bytes, 0);
    const wasm = files.filter(([path]) => path.endsWith('.wasm')).reduce((sum, [, bytes]) => sum + bytes, 0);
    return { files, total, wasm };
}

const server = await serveSite(site);
const chrome = await launch();
try {
    const start = await startToFirstMessage(chrome.browser, server.url);
    const { first, release } = await throwToCue(chrome.browser, server.url);
    const touch = await touchToCue(chrome.browser, server.url);
    const bytes = await loadedBytes(chrome.browser, server);
    const ok = (v) => v.every((x) => x !== null);

    console.log(`headless Chromium, ${execFileSync('chromium', ['--version']).toString().trim()}`);
    console.log(`machine: nproc ${execFileSync('nproc').toString().trim()}; uptime:${execFileSync('uptime').toString().trim().replace(/^.*?(load)/, ' $1')}`);
    console.log(
        `Empezar key to first live-region message: median ${ok(start) ? ms(median(start)) : 'n/a'} ${ok(start) ? spread(start) : ''} (target <= 200 ms)`,
    );
    console.log(
        `Space (first tap) to the power tone's buffer start: median ${ok(first) ? ms(median(first)) : 'n/a'} ${ok(first) ? spread(first) : ''} (target <= 10 ms)`,
    );
    console.log(
        `Space (release tap) to the roll's buffer start: median ${ok(release) ? ms(median(release)) : 'n/a'} ${ok(release) ? spread(release) : ''} (target <= 5 ms)`,
    );
    console.log(
        `touch (first tap) to the power tone's buffer start: median ${ok(touch.first) ? ms(median(touch.first)) : 'n/a'} ${ok(touch.first) ? spread(touch.first) : ''} (target <= 10 ms)`,
    );
    console.log(
        `touch (release tap) to the roll's buffer start: median ${ok(touch.release) ? ms(median(touch.release)) : 'n/a'} ${ok(touch.release) ? spread(touch.release) : ''} (target <= 5 ms)`,
    );
    const mb = (b) => `${b} bytes (${(b / 1e6).toFixed(2)} MB)`;
    console.log(`loaded by a page and its start: ${mb(bytes.total)} in ${bytes.files.length} files (target <= 1.5 MB)`);
    for (const [path, b] of bytes.files.sort((a, c) => c[1] - a[1])) console.log(`  ${path}: ${b}`);
    console.log(`wasm: ${mb(bytes.wasm)} (target <= 1 MB); on disk ${statSync(join(site, 'ecopista.wasm')).size} bytes`);
} finally {
    await chrome.close();
    await server.close();
}
