// The sound school plays its lessons, and real samples reach Web Audio's
// output: what the analyser before the destination reads, not only start().
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

// Above this a sample is sound, not rounding noise.
const AUDIBLE = 0.01;

// The buffers started after a lesson's words (those that `pick` keeps), and
// the polls of the output that found sound while they played.
async function lessonSound(game, said, pick = () => true) {
    const starts = (await game.probes('starts')).filter((s) => s.t >= said.t && pick(s));
    assert.ok(starts.length > 0, `no sound started after "${said.text}"`);
    const from = Math.min(...starts.map((s) => s.at));
    const until = Math.max(...starts.map((s) => s.at + (s.duration || 0) * 1000)) + 100;
    const loud = (await game.probes('loud')).filter((l) => l.t >= from && l.t <= until && l.peak >= AUDIBLE);
    return { starts, loud };
}

test('the sound school plays a recording and a synthesized cue, and both are heard at the output', { timeout: 180000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    await game.startToMenu();
    await game.downTo(/^Aprender los sonidos del juego$/);
    const from = await game.mark();
    await game.press('Enter');
    const welcome = await game.waitForSaid(/^Aprender los sonidos del juego\. /, { from });
    const roll = await game.waitForSaid(/^1 de 11\. La bola rodando/, { from, timeout: 60000 });
    // The menu music has stopped: the output is quiet between the welcome
    // and the first lesson, so what is heard next is the lesson's.
    const quiet = (await game.probes('loud')).filter((l) => l.t > welcome.t + 1000 && l.t < roll.t && l.peak >= AUDIBLE);
    assert.deepEqual(quiet, []);

    // Its recording follows its words.
    await game.waitFor((t) => window.__eco.starts.some((s) => s.t >= t), [roll.t], 60000, 'the rolling ball');
    await new Promise((ok) => setTimeout(ok, 1500));
    const recording = await lessonSound(game, roll);
    assert.ok(recording.starts[0].duration > 0.5, `a recording of ${recording.starts[0].duration} s`);
    assert.ok(recording.loud.length >= 5, `only ${recording.loud.length} loud polls while the roll played`);

    // Down to the power tone, a cue the game synthesizes as a run of short
    // tones. The recordings of the lessons passed on the way start as each
    // is left and are over long before the cue follows its words.
    const cueFrom = await game.mark();
    await game.press('ArrowDown', 6);
    const power = await game.waitForSaid(/^7 de 11\. El tono de la potencia/, { from: cueFrom, timeout: 60000 });
    const tone = (s) => s.duration !== null && s.duration < 0.5;
    await game.waitFor(
        (t) => window.__eco.starts.filter((s) => s.t >= t && s.duration < 0.5).length >= 10,
        [power.t],
        60000,
        'the power tone',
    );
    const cue = await lessonSound(game, power, tone);
    assert.ok(cue.loud.length >= 5, `only ${cue.loud.length} loud polls while the power tone played`);
    assert.deepEqual(game.errors, []);
});
