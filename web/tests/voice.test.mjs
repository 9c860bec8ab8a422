// The browser's own voice: the game waits for each utterance to end and never
// cuts one itself; only the player's keys do.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

test('with the browser voice nothing the game says is cut but by a key, through a start and three balls', { timeout: 300000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    await game.startToMenu();
    await game.downTo(/^Opciones$/);
    await game.press('Enter');
    await game.waitForSaid(/^Opciones\. /);
    await game.downTo(/^Voz: /);
    // The new value may be said by the voice chosen or the one left.
    const change = async (code) => {
        const marks = [await game.mark('live'), await game.mark('speech')];
        await game.press(code);
        const said = await game.waitFor(
            ([live, speech]) => {
                const next = [...window.__eco.live.slice(live), ...window.__eco.speech.slice(speech)];
                return next.length ? next[0].text : null;
            },
            [marks],
            30000,
            'the new value of the voice',
        );
        return said.jsonValue();
    };
    let chosen = await change('ArrowRight');
    if (!/Voz del navegador/.test(chosen)) chosen = await change('ArrowLeft');
    assert.match(chosen, /Voz del navegador/);

    // From here on the game speaks through speechSynthesis.
    assert.equal(await game.hear('Escape', 'speech'), 'Jugar una partida nueva');
    const from = await game.mark('speech');
    await game.press('Enter');
    await game.waitForSaid(/^Comienza una partida nueva en /, { from, channel: 'speech' });
    for (let n = 0; n < 3; n++) {
        await game.waitForField('phase', 'Listo para tirar', 120000);
        const before = await game.mark('speech');
        await game.throwBall();
        await game.waitForSaid(/kilómetros por hora/, { from: before, channel: 'speech', timeout: 60000 });
    }
    // Until everything has been said: the game gives the voice one sentence
    // after another, so a moment's silence is not yet the end; ready for the
    // next ball, it waits for the player and says nothing more.
    await game.waitFor(
        () =>
            document.querySelector('#panel-fields dd[data-key="phase"]').textContent.trim() === 'Listo para tirar' &&
            window.__eco.voiceQuietSince !== null &&
            performance.now() - window.__eco.voiceQuietSince > 2000,
        [],
        120000,
        'the voice to finish',
    );

    const spoken = (await game.probes('speech')).slice(from);
    const cutByTheGame = spoken.filter((u) => u.outcome === 'interrupted' && !u.cutByKey).map((u) => u.text);
    assert.deepEqual(cutByTheGame, [], 'cut by the game on its own');
    assert.deepEqual(spoken.filter((u) => u.outcome === null).map((u) => u.text), [], 'never ended');
    const ended = spoken.filter((u) => u.outcome === 'end').map((u) => u.text);
    assert.equal(ended.filter((t) => /kilómetros por hora/.test(t)).length, 3, ended.join('\n'));
    for (const u of spoken) assert.match(u.lang || u.voice || '', /^es|española/, u.text);
    assert.deepEqual(game.errors, []);
});
