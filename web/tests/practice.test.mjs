// Practice: entered from the menu, one ball thrown by keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

test('practice is entered and one ball thrown and heard, with nothing recorded', { timeout: 120000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    await game.startToMenu();
    await game.downTo(/^Modo práctica$/);
    await game.press('Enter');
    await game.waitForSaid(/^Modo práctica\. Tira las veces que quieras/);
    assert.equal(await game.field('frame'), 'Modo práctica');
    await game.waitForField('phase', 'Listo para tirar');

    const from = await game.mark();
    const startsBefore = (await game.probes('starts')).length;
    await game.throwBall();
    // The ball leaves the hand: the throw's keys were taken.
    assert.notEqual(await game.field('phase'), 'Listo para tirar');
    const ball = await game.waitForSaid(/kilómetros por hora/, { from, timeout: 20000 });
    assert.match(ball.text, /^\d+ pin(?:es)? derribados? con |^¡Strike|canal|no llegó|no alcanzó/);
    // The power tone, the tick and the roll were sounded.
    assert.ok((await game.probes('starts')).length - startsBefore >= 3);
    await game.waitForField('phase', 'Listo para tirar');
    const stored = await game.storage();
    assert.equal(stored['ecopista/history.json'], null);
    assert.deepEqual(game.errors, []);
});
