// The game on a phone, played by the touch controls alone: every activation
// is a bare `click` on a control, as VoiceOver and TalkBack deliver a double
// tap, and the aim is the range input's value, as their swipes set it. No
// key is ever pressed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { KnownDevices } from 'puppeteer-core';

import { GamePage, sleep } from './support/browser.mjs';
import { bowlGame, checkGameEnd } from './support/bowling.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();
const PHONE = KnownDevices['iPhone 13'];

class TouchPlayer {
    static async open(browser, url) {
        const game = await GamePage.open(browser, url, { prepare: (page) => page.emulate(PHONE) });
        return new TouchPlayer(game);
    }

    constructor(game) {
        this.game = game;
        this.page = game.page;
    }

    // A reader's double tap on the control named `name`: one click event,
    // with no pointer, touch or key event before it.
    async tap(name) {
        const found = await this.page.evaluate((n) => {
            const control = [...document.querySelectorAll('#touch button, #start')].find(
                (b) => b.textContent.trim() === n && !b.hidden && b.offsetParent !== null,
            );
            if (!control) return false;
            control.click();
            return true;
        }, name);
        assert.ok(found, `no control "${name}" shown`);
    }

    async hear(name) {
        const from = await this.game.mark();
        await this.tap(name);
        return (await this.game.waitForSaid(/[^]/, { from })).text;
    }

    // Siguiente until what is said matches.
    async nextTo(pattern, limit = 30) {
        for (let i = 0; i < limit; i++) {
            const text = await this.hear('Siguiente');
            if (pattern.test(text)) return text;
        }
        throw new Error(`no entry matching ${pattern} within ${limit} steps`);
    }

    async startToMenu() {
        await this.tap('Empezar');
        await this.game.waitForState('playing');
        await this.game.waitForSaid(/^Menú principal\. /);
        // The game ignores input for half a second after it opens.
        await sleep(600);
    }

    // A swipe on the aim: the reader sets the range's value and fires input.
    async swipeAim(value) {
        const from = await this.game.mark();
        await this.page.$eval(
            '#touch-aim',
            (range, v) => {
                range.value = String(v);
                range.dispatchEvent(new Event('input', { bubbles: true }));
                range.dispatchEvent(new Event('change', { bubbles: true }));
            },
            value,
        );
        return (await this.game.waitForSaid(/^Puntería: /, { from })).text;
    }

    async aimControl() {
        return this.page.$eval('#touch-aim', (r) => ({
            value: Number(r.value),
            disabled: r.disabled,
            text: r.getAttribute('aria-valuetext'),
        }));
    }

    // The throw of the keyboard tests' timings, by three taps on Lanzar.
    async throwBall() {
        await this.tap('Lanzar');
        await sleep(1600);
        await this.tap('Lanzar');
        await sleep(375);
        await this.tap('Lanzar');
    }
}

describe('a phone player by the touch controls alone', () => {
    let player;

    test('the controls come after the game region, as large native buttons, and only on a touch device', { timeout: 120000 }, async () => {
        player = await TouchPlayer.open(session.browser, session.url);
        await player.startToMenu();
        const layout = await player.page.evaluate(() => {
            const area = document.getElementById('touch');
            const follows = (a, b) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
            const controls = [...area.querySelectorAll('button, input')].filter((c) => c.offsetParent !== null);
            return {
                shown: !area.hidden,
                afterGame: follows(document.getElementById('game-area'), area),
                insideGame: document.getElementById('game-area').contains(area),
                beforeResume: follows(area, document.getElementById('resume')),
                small: controls
                    .map((c) => ({ name: c.textContent.trim() || c.id, r: c.getBoundingClientRect() }))
                    .filter(({ r }) => r.width < 48 || r.height < 48)
                    .map(({ name, r }) => `${name} ${r.width}x${r.height}`),
                names: controls.map((c) => c.textContent.trim() || c.labels[0].textContent),
            };
        });
        assert.deepEqual(layout, {
            shown: true,
            afterGame: true,
            insideGame: false,
            beforeResume: true,
            small: [],
            names: ['Lanzar', 'Puntería', 'Anterior', 'Siguiente', 'Elegir', 'Estilo de bola', 'Peso de bola',
                    'Repetir', 'Estado', 'Ayuda', 'Volver'],
        });

        // A reader's focus moved onto a control stays there: the game region
        // does not take it back.
        const from = await player.game.mark();
        await player.page.$eval('#touch-throw', (b) => b.focus());
        await sleep(300);
        assert.equal(await player.page.evaluate(() => document.activeElement.id), 'touch-throw');
        assert.doesNotMatch((await player.game.said(from)).join('\n'), /recuperó el foco/);
        await player.page.$eval('#game', (g) => g.focus());

        // A desktop page, without touch, stays the keyboard page it was.
        const desk = await GamePage.open(session.browser, session.url);
        await desk.startToMenu();
        assert.equal(await desk.page.$eval('#touch', (t) => t.hidden), true);
        await desk.page.close();
    });

    test('a whole game at the first alley, the aim set on the range, totals what its balls knocked down', { timeout: 600000 }, async () => {
        const { game } = player;
        // In the menu the aim cannot move: its steps would be the menu's.
        assert.equal((await player.aimControl()).disabled, true);
        await player.tap('Elegir');
        const intro = await game.waitForSaid(/^Comienza una partida nueva en (.+?), diez cuadros\./);
        const alley = /^Comienza una partida nueva en (.+?), diez cuadros\./.exec(intro.text)[1];
        await game.waitForField('phase', 'Listo para tirar', 60000);

        // Two steps left in one swipe, then back: the game and the range agree.
        assert.deepEqual(await player.aimControl(), { value: 0, disabled: false, text: 'recta hacia el blanco' });
        await player.swipeAim(-10);
        await game.waitForField('aim', '10 grados a la izquierda');
        assert.deepEqual(await player.aimControl(), { value: -10, disabled: false, text: '10 grados a la izquierda' });
        assert.equal(await player.swipeAim(-5), 'Puntería: 5 grados a la izquierda.');
        assert.equal(await player.swipeAim(0), 'Puntería: recta hacia el blanco.');
        assert.equal(await game.field('aim'), 'recta hacia el blanco');

        const result = await bowlGame(game, async () => {
            await player.tap('Lanzar');
            // Once the ball is charging the aim is fixed, and the range says so.
            assert.equal((await player.aimControl()).disabled, true);
            await sleep(1600);
            await player.tap('Lanzar');
            await sleep(375);
            await player.tap('Lanzar');
        });
        await checkGameEnd(game, alley, result);
        assert.deepEqual(game.errors, []);
    });

    test('practice: a ball style and weight chosen and one ball thrown and heard, with nothing recorded', { timeout: 120000 }, async () => {
        const phone = await TouchPlayer.open(session.browser, session.url);
        const { game } = phone;
        await phone.startToMenu();
        await phone.nextTo(/^Modo práctica$/);
        await phone.tap('Elegir');
        await game.waitForSaid(/^Modo práctica\. Tira las veces que quieras/);
        await game.waitForField('phase', 'Listo para tirar');
        const stored = (await game.storage())['ecopista/history.json'];
        for (const [control, field, said] of [
            ['Estilo de bola', 'style', /^Estilo de bola: /],
            ['Peso de bola', 'weight', /^Peso de bola: /],
        ]) {
            const before = await game.field(field);
            assert.match(await phone.hear(control), said);
            assert.notEqual(await game.field(field), before, control);
        }
        const from = await game.mark();
        await phone.throwBall();
        assert.notEqual(await game.field('phase'), 'Listo para tirar');
        await game.waitForSaid(/kilómetros por hora/, { from, timeout: 20000 });
        await game.waitForField('phase', 'Listo para tirar');
        assert.equal((await game.storage())['ecopista/history.json'], stored);

        // Repeat, state and help answer at the lane; back leaves it.
        const last = (await game.said()).at(-1);
        assert.equal(await phone.hear('Repetir'), last);
        assert.match(await phone.hear('Estado'), /[^]/);
        assert.match(await phone.hear('Ayuda'), /[^]/);
        const leaving = await game.mark();
        await phone.tap('Volver');
        await game.waitForSaid(/^Menú principal\. |^Jugar una partida nueva$/, { from: leaving });
        assert.deepEqual(game.errors, []);
        await phone.page.close();
    });

    test('an option changed by the controls is stored', { timeout: 120000 }, async () => {
        const phone = await TouchPlayer.open(session.browser, session.url);
        const { game } = phone;
        await phone.startToMenu();
        await phone.nextTo(/^Opciones$/);
        await phone.tap('Elegir');
        await game.waitForSaid(/^Opciones\. /);
        assert.equal(await phone.nextTo(/^Comentarios: /), 'Comentarios: completos.');
        assert.equal(await phone.hear('Elegir'), 'breves');
        assert.equal(JSON.parse((await game.storage())['ecopista/settings.json']).commentary, 'breves');
        assert.equal(await phone.hear('Volver'), 'Jugar una partida nueva');
        assert.deepEqual(game.errors, []);
        await phone.page.close();
    });

    test("friends' names typed in the text field reach the game as typed text", { timeout: 120000 }, async () => {
        const phone = await TouchPlayer.open(session.browser, session.url);
        const { game, page } = phone;
        await phone.startToMenu();
        await phone.nextTo(/^Partida entre amigos/);
        await phone.tap('Elegir');
        await game.waitForSaid(/^Partida entre amigos en la misma pista\. /);
        await phone.tap('Elegir');  // two players
        await game.waitForSaid(/^Nombre del jugador 1: /);
        // The field shows up with the focus, so the phone's keyboard opens.
        await game.waitFor(() => document.activeElement && document.activeElement.id === 'touch-text-field', [], 5000, 'the focused text field');

        // As a phone's keyboard edits a field: a value set and one input
        // event for each change, an autocorrection included.
        const type = (value) =>
            page.$eval('#touch-text-field', (field, v) => {
                field.value = v;
                field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
            }, value);
        for (const value of ['A', 'An', 'Ani', 'Ana']) await type(value);
        assert.match(await game.list(), /^1\. Ana_$/m);
        const submit = () => page.$eval('#touch-text button[type="submit"]', (b) => b.click());
        await submit();
        await game.waitForSaid(/^Listo, Ana\. Nombre del jugador 2: /);
        // Typed over the selected name: the preset goes. The same name again is
        // refused, and what is typed next replaces it whole.
        await type('Ana');
        let from = await game.mark();
        await submit();
        await game.waitForSaid(/^Ya hay un jugador con el nombre Ana\. /, { from });
        await type('Ñu');
        assert.match(await game.list(), /^2\. Ñu_$/m);
        from = await game.mark();
        await submit();
        await game.waitFor(() => document.getElementById('touch-text').hidden, [], 10000, 'the text field gone');
        assert.doesNotMatch((await game.said(from)).join('\n'), /Ya hay un jugador/);
        assert.deepEqual(game.errors, []);
        await phone.page.close();
    });

    test('an audio context suspended from outside is resumed by the next activation, and the game says so', { timeout: 60000 }, async () => {
        const phone = await TouchPlayer.open(session.browser, session.url);
        const { game, page } = phone;
        await phone.startToMenu();
        await page.evaluate(() => EcoAudio.context.suspend());
        assert.equal(await page.evaluate(() => EcoAudio.context.state), 'suspended');
        const from = await game.mark();
        await phone.tap('Siguiente');
        await game.waitForSaid(/(?:^|\s)Sonido recuperado\.$/, { from });
        assert.equal(await page.evaluate(() => EcoAudio.context.state), 'running');
        // The activation was the game's too.
        await game.waitForSaid(/^Jugar una partida nueva$|^Modo liga/, { from });

        // A context that does not come back (iOS may leave one "interrupted"):
        // the activation after the one whose resume did not take builds a new
        // context, with the loops that were playing (the menu's music) on it.
        const loops = () => page.evaluate(() => EcoAudio.channels.filter((c) => c && c.source && c.source.loop).length);
        const playing = await loops();
        assert.ok(playing >= 1, 'the menu plays a loop');
        await page.evaluate(async () => {
            window.__oldContext = EcoAudio.context;
            await EcoAudio.context.suspend();
            EcoAudio.context.resume = () => Promise.resolve();
        });
        const again = await game.mark();
        // A sighted tap: touchend and click, one gesture that asks for one resume.
        await page.$eval('#touch button[data-code="ArrowUp"]', (b) => {
            b.dispatchEvent(new TouchEvent('touchend', { bubbles: true, cancelable: true }));
            b.click();
        });
        await sleep(1000);
        assert.equal(await page.evaluate(() => EcoAudio.context === window.__oldContext), true);
        await phone.tap('Siguiente');
        await game.waitForSaid(/(?:^|\s)Sonido recuperado\.$/, { from: again });
        assert.deepEqual(
            await page.evaluate(() => [EcoAudio.context === window.__oldContext, EcoAudio.context.state, window.__oldContext.state]),
            [false, 'running', 'closed'],
        );
        assert.equal(await loops(), playing);
        assert.deepEqual(game.errors, []);
        await phone.page.close();
    });
});
