// A player of the web edition driven by another program, one command a line
// on standard input: the desktop game's end-to-end tests use it to put a
// browser player into the same hall as the installed game.
//
//   node remote-player.mjs URL OUTDIR SETTINGS
//
// Opens URL in headless Chromium with the probes of probes.mjs and SETTINGS
// (the JSON text of a settings record) stored before the page runs, and
// presses Empezar. From then on every message put into the live region is
// appended to OUTDIR/said.txt as it appears, one line each (line breaks
// inside a message become spaces). Commands:
//   press CODE [TIMES [GAP_MS]]   key presses by KeyboardEvent.code
//   dump storage                  writes the page's stored records to
//                                 OUTDIR/storage.json
//   dump starts                   writes the sounds the page started so far
//                                 (window.__eco.starts) to OUTDIR/starts.json
//                                 (each written whole, then renamed into place)
//   quit                          closes the browser and exits 0
// A failure is written to standard error and ends the program with 1; so
// does the end of standard input (the driving program went away).
import { appendFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { GamePage, launch, sleep } from './browser.mjs';

const [url, outdir, settings] = process.argv.slice(2);
if (!url || !outdir || !settings) {
    process.stderr.write('uso: node remote-player.mjs URL CARPETA AJUSTES\n');
    process.exit(2);
}
const seed = { 'ecopista/settings.json': settings };

const chrome = await launch();
let game;
let copied = 0;
const saidFile = join(outdir, 'said.txt');
writeFileSync(saidFile, '');

async function copySaid() {
    const texts = await game.page.evaluate((n) => window.__eco.live.slice(n).map((m) => m.text), copied);
    if (texts.length === 0) return;
    copied += texts.length;
    appendFileSync(saidFile, texts.map((t) => t.replace(/[\r\n]+/g, ' ') + '\n').join(''));
}

async function fail(why) {
    process.stderr.write(`remote-player: ${why}\n`);
    if (game && game.errors.length) process.stderr.write(`page errors:\n  ${game.errors.join('\n  ')}\n`);
    await chrome.close();
    process.exit(1);
}

try {
    game = await GamePage.open(chrome.browser, url, { seed });
    await game.start();
} catch (e) {
    await fail(e.stack || String(e));
}

// The live region is copied out every 50 ms; a page gone away ends the run.
let copying = false;
const copier = setInterval(async () => {
    if (copying) return;
    copying = true;
    try {
        await copySaid();
    } catch (e) {
        clearInterval(copier);
        await fail(`the page could not be read: ${e.message}`);
    }
    copying = false;
}, 50);

async function run(line) {
    const [verb, ...args] = line.trim().split(/\s+/);
    if (verb === 'press') {
        const [code, times = '1', gap = '0'] = args;
        for (let i = 0; i < Number(times); i++) {
            if (i > 0 && Number(gap) > 0) await sleep(Number(gap));
            await game.press(code);
        }
    } else if (verb === 'dump' && (args[0] === 'storage' || args[0] === 'starts')) {
        const value = args[0] === 'storage' ? await game.storage() : await game.probes('starts');
        const file = join(outdir, `${args[0]}.json`);
        writeFileSync(file + '.tmp', JSON.stringify(value, null, 2));
        renameSync(file + '.tmp', file);
    } else if (verb === 'quit') {
        clearInterval(copier);
        await copySaid().catch(() => {});
        await chrome.close();
        process.exit(0);
    } else if (verb) {
        throw new Error(`unknown command: ${line}`);
    }
}

// Commands run one after another, in the order they came.
let queue = Promise.resolve();
const input = createInterface({ input: process.stdin });
input.on('line', (line) => {
    queue = queue.then(() => run(line)).catch((e) => fail(e.stack || String(e)));
});
input.on('close', () => {
    queue = queue.then(() => fail('standard input closed'));
});
