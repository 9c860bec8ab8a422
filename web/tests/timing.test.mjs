// Timing by touch through the page: each input kind is calibrated apart, and
// a release by touch that reaches the page 120 ms after the player's tap,
// and whose handler runs 120 ms after its event, lands where the same
// release by key does. Presses go through EcoPage.pressKey with event times
// the test chooses, so the offsets are exact; the roll's first piece tells
// where the ball went (its left and right levels follow the roll's pan).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

const REACTION_MS = 20;
const TOUCH_LAG_MS = 120;
// A key is handled at once; a touch's handler runs this long after its event.
const HANDLER_DELAY_MS = { key: 0, touch: 120 };
const LATE_MS = { key: REACTION_MS, touch: REACTION_MS + TOUCH_LAG_MS };
// The straight ball's tick is back at the centre half a 0.75 s swing after
// the lock.
const CENTRE_MS = 375;

// Buffers started from here on, for the roll's first piece to be found.
function recordStarts() {
    window.__started = [];
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function () {
        window.__started.push(this.buffer);
        return start.apply(this, arguments);
    };
}

// One tap of Space by `kind`, made `madeMs` after `fromMs` (performance.now()
// ms) and handled its kind's delay later: when it was handled, and where the
// roll it started sits. Runs in the page.
async function tapInPage(kind, fromMs, madeMs, delayMs) {
    const eventTime = fromMs + madeMs;
    const wait = eventTime + delayMs - performance.now();
    if (wait > 0) await new Promise((ok) => setTimeout(ok, wait));
    // setTimeout counts whole milliseconds and may fire a fraction early: a
    // handler never runs before its event (the page takes an event time
    // from the future for no time at all).
    while (performance.now() < eventTime + delayMs);
    const before = window.__started.length;
    const handled = performance.now();
    EcoPage.pressKey('Space', kind, eventTime);
    EcoPage.releaseKey('Space', kind, eventTime);
    // The roll starts from a first piece of 0.2 s: where it sits between the
    // ears, as the pan law's angle read back from its two levels.
    const piece = window.__started.slice(before).find((b) => b && Math.abs(b.duration - 0.2) < 1e-6);
    if (!piece) return { handled, place: null };
    const rms = (data) => Math.sqrt(data.reduce((sum, v) => sum + v * v, 0) / data.length);
    return { handled, place: (Math.atan2(rms(piece.getChannelData(1)), rms(piece.getChannelData(0))) * 4) / Math.PI - 1 };
}

// delayed: handled its kind's delay after the event; otherwise at once (a
// tap that starts the tick is timed from when it is handled).
async function tap(game, kind, fromMs, madeMs, delayed = true) {
    const delay = delayed ? HANDLER_DELAY_MS[kind] : 0;
    return game.page.evaluate(`(${tapInPage.toString()})(${JSON.stringify(kind)}, ${fromMs}, ${madeMs}, ${delay})`);
}

async function now(game) {
    return game.page.evaluate(() => performance.now());
}

// Five attempts by `kind`, each tapped its kind's lateness after the centre.
async function calibrate(game, kind) {
    await game.downTo(/^Calibrar la sincronización/);
    const from = await game.mark();
    await game.press('Enter');
    await game.waitForSaid(/^vamos a calibrar/, { from });
    await new Promise((ok) => setTimeout(ok, 600));
    for (let i = 0; i < 5; i++) {
        const start = await tap(game, kind, await now(game), 0, false);
        await tap(game, kind, start.handled, CENTRE_MS + LATE_MS[kind]);
    }
    const done = await game.waitForSaid(/^Calibración (del toque )?terminada: /, { from });
    await game.press('Enter');
    await game.waitForSaid(/^Menú principal\. /, { from });
    return done.text;
}

// A practice ball locked by key and released by `kind` when the player meant
// `offsetMs` after the tick's centre: the roll's place between the ears.
async function release(game, kind, offsetMs) {
    await game.waitForField('phase', 'Listo para tirar', 60000);
    await new Promise((ok) => setTimeout(ok, 300));
    const charge = await tap(game, 'key', await now(game), 0);
    const lock = await tap(game, 'key', charge.handled, 1600);
    const { place } = await tap(game, kind, lock.handled, CENTRE_MS + offsetMs + LATE_MS[kind]);
    assert.notEqual(place, null, `no roll started by the ${kind} release`);
    return place;
}

test('after each kind is calibrated, releases by key and by touch at the same offset land alike', { timeout: 300000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    await game.startToMenu();
    await game.page.evaluate(recordStarts);

    assert.match(await calibrate(game, 'key'), /^Calibración terminada: /);
    await game.downTo(/^Modo práctica$/);
    await game.press('Enter');
    // Before touch is calibrated it takes the keys' lag: a touch 120 ms
    // later than the key lands elsewhere (the check can tell them apart).
    const keyCentre = await release(game, 'key', 0);
    const touchUncalibrated = await release(game, 'touch', 0);
    assert.ok(Math.abs(touchUncalibrated - keyCentre) > 0.1, `${touchUncalibrated} vs ${keyCentre}`);
    await game.waitForField('phase', 'Listo para tirar', 60000);
    await game.press('Escape');
    await game.waitForSaid(/^Menú principal\. /);

    assert.match(await calibrate(game, 'touch'), /^Calibración del toque terminada: sueltas en promedio 1[0-9]{2} milisegundos un poco tarde/);
    const stored = JSON.parse((await game.storage())['ecopista/settings.json']);
    // Both lags kept, about 120 ms apart (the output's delay is in neither).
    assert.ok(Math.abs(stored.touch_timing_bias - stored.timing_bias - TOUCH_LAG_MS / 1000) < 0.01, JSON.stringify(stored));

    await game.downTo(/^Modo práctica$/);
    await game.press('Enter');
    // The release's noise moves the ball by at most 0.03 either way; a lag
    // of 120 ms left in would move it by 0.17 at the centre.
    for (const offset of [-60, 0, 40]) {
        const key = await release(game, 'key', offset);
        const touch = await release(game, 'touch', offset);
        assert.ok(Math.abs(touch - key) < 0.08, `offset ${offset} ms: touch ${touch}, key ${key}`);
    }
    assert.deepEqual(game.errors, []);
});
