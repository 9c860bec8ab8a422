// The page around the game, by keys: where the focus may go while a game
// runs and how it comes back, and Salir followed by a game started again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { GamePage, sleep } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

const active = (game) => game.page.evaluate(() => document.activeElement && document.activeElement.id);

describe('the focus while a game runs', () => {
    test('a focus lost without the player choosing comes back, and the way out is said', { timeout: 120000 }, async () => {
        const game = await GamePage.open(session.browser, session.url);
        await game.startToMenu();
        const from = await game.mark();
        // What a reader moving its own caret does: the region loses the focus
        // to the document.
        await game.page.evaluate(() => document.activeElement.blur());
        await game.waitForSaid(/^El juego recuperó el foco del teclado\. Tab sale de la zona del juego\.$/, { from });
        assert.equal(await active(game), 'game');
        assert.equal(await game.hear('ArrowDown'), 'Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie');
    });

    test('Tab and a click leave the region for good; Volver al juego brings the keys back', { timeout: 120000 }, async () => {
        const game = await GamePage.open(session.browser, session.url);
        await game.startToMenu();
        const from = await game.mark();
        await game.press('Tab');
        assert.equal(await active(game), 'resume');
        await sleep(300);
        assert.equal(await active(game), 'resume', 'the page did not take the focus back');
        // Keys outside the region are not the game's.
        await game.press('ArrowDown');
        await sleep(300);
        assert.deepEqual(await game.said(from), []);

        await game.press('Enter');
        assert.equal(await active(game), 'game');
        assert.equal(await game.hear('ArrowDown'), 'Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie');

        await game.page.click('h1');
        await sleep(300);
        assert.notEqual(await active(game), 'game');
        assert.ok(!(await game.said(from)).some((t) => /recuperó el foco/.test(t)), 'no focus taken back was said');
        assert.deepEqual(game.errors, []);
    });
});

test('after Salir the page says the game ended, and Volver a empezar starts a game that works', { timeout: 180000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    await game.startToMenu();
    assert.equal(await game.hear('ArrowUp'), 'Salir');
    assert.equal(await game.hear('Enter'), 'Has salido de Ecopista. Para jugar de nuevo, pulsa Volver a empezar.');
    await game.waitForState('ended');
    assert.equal(await active(game), 'start');
    assert.equal(await game.page.$eval('#start', (b) => b.textContent.trim()), 'Volver a empezar');
    assert.equal(await game.page.$eval('#ended', (p) => !p.hidden && p.textContent.trim()), 'Has salido de Ecopista. Pulsa Volver a empezar para jugar de nuevo.');
    // The left game's region is gone and nothing takes the focus back.
    assert.equal(await game.page.$eval('#game-area', (d) => d.hidden), true);
    await game.page.evaluate(() => document.activeElement.blur());
    await sleep(300);
    assert.notEqual(await active(game), 'game');

    await game.page.focus('#start');
    await Promise.all([game.page.waitForNavigation({ waitUntil: 'load' }), game.press('Enter')]);
    await game.waitForState('ready', 60000);
    // The new page is ready with the focus on Empezar: Enter starts again.
    await game.waitFor(() => document.activeElement && document.activeElement.id === 'start', [], 10000, 'the focus on Empezar');
    await game.press('Enter');
    await game.waitForState('playing');
    await game.waitForSaid(/^Menú principal\. /);
    await sleep(600);
    assert.equal(await game.hear('ArrowDown'), 'Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie');
    assert.deepEqual(game.errors, []);
});
