// What the player hears through the page's two voices when things go wrong:
// a browser without a Spanish voice, a browser voice that fails or never
// starts, a load error; and messages of one moment read as one node, in order.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage, sleep } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

// A tab of its own profile: what one test stores, the next does not find.
async function open(options = {}) {
    const context = await session.browser.createBrowserContext();
    const game = await GamePage.open(context, session.url, options);
    game.close = () => context.close();
    return game;
}

// The stored settings of a player who chose the browser's voice.
const CHOSE_BROWSER_VOICE = {
    'ecopista/settings.json': JSON.stringify({ timing_calibrated: true, voice: 'browser' }),
};
const UNAVAILABLE = 'Este navegador no tiene voz en español; el juego habla con tu lector de pantalla.';
const FAILED = 'La voz del navegador no responde; el juego habla ahora con tu lector de pantalla.';

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// What the game gave speechSynthesis, leaving out the silent unlock.
const utterances = async (game) => (await game.probes('speech')).filter((u) => u.text !== '');

test('a browser without a Spanish voice offers no "Voz", and a stored choice of it leaves the reader speaking', { timeout: 120000 }, async () => {
    const game = await open({
        seed: CHOSE_BROWSER_VOICE,
        probes: { voices: [{ name: 'English test voice', lang: 'en-US' }] },
    });
    await game.start();
    // The reason as the stored choice is read, the menu as it opens.
    const menu = await game.waitForSaid(/^Menú principal\. /);
    assert.deepEqual((await game.said()).slice(0, menu.index), [UNAVAILABLE]);

    await sleep(600);
    await game.downTo(/^Opciones$/);
    await game.press('Enter');
    await game.waitForSaid(/^Opciones\. /);
    const rows = await game.list();
    assert.match(rows, /Avisos del salón multijugador/);
    assert.doesNotMatch(rows, /Voz:/);
    assert.deepEqual(await utterances(game), []);
    assert.deepEqual(game.errors, []);
    await game.close();
});

for (const [fault, what] of [
    ['error', 'fails'],
    ['nostart', 'never starts'],
]) {
    test(`a browser voice that ${what}: the reader takes over at once, says so, and keeps the keys' answers`, { timeout: 120000 }, async () => {
        const game = await open({
            seed: CHOSE_BROWSER_VOICE,
            probes: { speechFault: fault },
        });
        await game.start();
        const first = await game.waitForSaid(/Menú principal\. /, { timeout: 15000 });
        assert.equal(first.index, 0, JSON.stringify(await game.said()));
        assert.match(first.text, new RegExp(`^${escaped(FAILED)} Menú principal\\. `));
        const given = await utterances(game);
        assert.ok(given.length >= 1 && /^Menú principal\./.test(given[0].text), JSON.stringify(given));

        await sleep(600);
        const answer = await game.hear('ArrowDown');
        assert.match(answer, /\S/);
        assert.equal((await utterances(game)).length, given.length, 'nothing more given to the failed voice');
        assert.deepEqual(game.errors, []);
        await game.close();
    });
}

test('messages of one moment go out as one node, in order, and no node is empty', { timeout: 120000 }, async () => {
    // No stored settings: the first start opens on the calibration.
    const game = await open({ seed: {} });
    await game.start();
    const intro = await game.waitForSaid(/^Antes de empezar, vamos a calibrar/);
    await sleep(600);
    await game.press('Escape');
    const skipped = await game.waitForSaid(/^Calibración salteada\./, { from: intro.index + 1 });
    assert.match(skipped.text, /^Calibración salteada\. Puedes hacerla más tarde desde el menú\. Menú principal\. /);
    await sleep(1000);
    const after = await game.said(skipped.index + 1);
    assert.deepEqual(after.filter((t) => /^Menú principal\./.test(t)), [], 'the menu said again on its own');
    const live = await game.said();
    assert.ok(live.every((t) => t.trim() !== ''), JSON.stringify(live));
    assert.deepEqual(game.errors, []);
    await game.close();
});

test('the page has no alert until loading fails, and then one that says why', { timeout: 120000 }, async () => {
    const alerts = (page) => page.$$eval('[role="alert"]', (nodes) => nodes.map((n) => n.textContent));
    const game = await open();
    assert.deepEqual(await alerts(game.page), []);
    await game.close();

    const context = await session.browser.createBrowserContext();
    const page = await context.newPage();
    await page.setRequestInterception(true);
    page.on('request', (request) => {
        if (request.url().endsWith('/sounds/roll.mp3')) request.respond({ status: 404, body: 'no existe' });
        else request.continue();
    });
    await page.goto(session.url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.state === 'error', { timeout: 60000 });
    const said = await alerts(page);
    assert.equal(said.length, 1);
    assert.match(said[0], /^No se pudo cargar el juego: sounds\/roll\.mp3: 404\. Recarga la página/);
    await context.close();
});
