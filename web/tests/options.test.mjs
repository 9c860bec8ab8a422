// An option changed by keys is kept over a reload and in force after it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

async function toCommentary(game) {
    await game.startToMenu();
    await game.downTo(/^Opciones$/);
    await game.press('Enter');
    await game.waitForSaid(/^Opciones\. /);
    return game.downTo(/^Comentarios: /);
}

test('the commentary set to brief is kept over a reload and used by the next game', { timeout: 180000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    assert.equal(await toCommentary(game), 'Comentarios: completos.');
    assert.equal(await game.hear('ArrowRight'), 'breves');
    assert.match(await game.list(), /^> Comentarios: breves\.$/m);
    const settings = JSON.parse((await game.storage())['ecopista/settings.json']);
    assert.equal(settings.commentary, 'breves');
    assert.equal(settings.timing_calibrated, true);  // the other members stay

    await game.reload();
    assert.equal(await toCommentary(game), 'Comentarios: breves.');
    // In force: a game's first frame is announced in the brief form.
    assert.equal(await game.hear('Escape'), 'Jugar una partida nueva');
    const from = await game.mark();
    await game.press('Enter');
    await game.waitForSaid(/^Comienza una partida nueva en /, { from });
    // It may end the paragraph of the game's opening words, said at the same moment.
    await game.waitForSaid(/(?:^|\s)Cuadro 1\.$/, { from });
    assert.deepEqual(game.errors, []);
});
