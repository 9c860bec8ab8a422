// The hall's news through the screen reader's live region: a player who has
// just walked in (the long welcome still being read) hears another come in
// and leave while it is news, not after the game's estimate of the welcome.
// Needs the hall server: ECOPISTA_HALL, else build/ecopista-hall.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { test } from 'node:test';

import { GamePage, launch, sleep } from './support/browser.mjs';
import { hallBinary, startHall, walkToHall } from './support/hall.mjs';

const settings = (nickname) => ({
    'ecopista/settings.json': JSON.stringify({ timing_calibrated: true, nickname }),
});

const walkIn = (game) => walkToHall(game, /Entraste al salón multijugador\./);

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
