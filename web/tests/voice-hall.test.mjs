// The hall's news through the screen reader's live region: a player who has
// just walked in (the long welcome still being read) hears another come in
// and leave while it is news, not after the game's estimate of the welcome.
// Needs the hall server: ECOPISTA_HALL, else build/ecopista-hall.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { GamePage, launch, sleep } from './support/browser.mjs';
import { siteDir } from './support/site.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const hallBinary = process.env.ECOPISTA_HALL || join(repoRoot, 'build', 'ecopista-hall');

// The hall server on free loopback ports, serving the built site; resolves
// with its web port once it says where it listens.
function startHall() {
    const server = spawn(
        hallBinary,
        ['--host', '127.0.0.1', '--port', '0', '--ws-port', '0', '--web-root', siteDir(), '--halls', '1'],
        { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let log = '';
    const port = new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error(`the hall server did not start:\n${log}`)), 20000);
        server.stderr.on('data', (chunk) => {
            log += chunk;
            const m = /websocket and web edition on [^\s]*:(\d+)/.exec(log);
            if (m) {
                clearTimeout(timer);
                ok(Number(m[1]));
            }
        });
        server.once('exit', (code) => fail(new Error(`the hall server ended (${code}):\n${log}`)));
    });
    return { server, port };
}

const settings = (nickname) => ({
    'ecopista/settings.json': JSON.stringify({ timing_calibrated: true, nickname }),
});

// Main menu, then the multiplayer entry (two down) into the hall.
async function walkIn(game) {
    await game.startToMenu();
    const from = await game.mark();
    await game.press('ArrowDown', 2);
    await game.press('Enter');
    return game.waitForSaid(/Entraste al salón multijugador\./, { from, timeout: 60000 });
}

test('news of another player coming and going reaches the reader behind the long welcome at once', { skip: !existsSync(hallBinary) && `no hall server at ${hallBinary}`, timeout: 240000 }, async () => {
    const { server, port } = startHall();
    const chrome = await launch();
    try {
        const url = `http://127.0.0.1:${await port}/`;
        // Two profiles: each player's stored settings are their own.
        const beto = await GamePage.open(await chrome.browser.createBrowserContext(), url, { seed: settings('Beto') });
        const ana = await GamePage.open(await chrome.browser.createBrowserContext(), url, { seed: settings('Ana') });
        const welcome = await walkIn(beto);
        // The welcome with the hall's controls.
        assert.ok(welcome.text.length > 400, welcome.text);

        // At the game's estimate the welcome is read for close to a minute:
        // news held behind it would not come within these waits.
        const anaIn = await walkIn(ana);
        const entered = await beto.waitForSaid(/Ana entra en el salón\./, { from: welcome.index + 1, timeout: 15000 });

        await sleep(600);
        await ana.press('Escape');
        await ana.waitForSaid(/Menú principal\./, { from: anaIn.index + 1 });
        await beto.waitForSaid(/Ana sale del salón\./, { from: entered.index + 1, timeout: 15000 });
        assert.deepEqual([...beto.errors, ...ana.errors], []);
    } finally {
        await chrome.close();
        server.kill('SIGTERM');
    }
});
