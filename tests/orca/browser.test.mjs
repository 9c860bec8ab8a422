// The browser edition played through Orca, as a blind player would: only
// the game's keys after "Empezar", and every check on what Orca said.
// Run inside tests/orca/session.sh (scripts/check-orca.sh does).
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Speech, key, openBrowser, serveSite, sleep } from './support.mjs';

const SITE = process.env.ECOPISTA_SITE;
const BROWSERS = (process.env.ECOPISTA_ORCA_BROWSERS || 'chromium firefox').split(/\s+/).filter(Boolean);
const speech = new Speech();

// The main menu's entries in order, as the game says each (bumpers and
// difficulty are said with their current value).
const MENU = [
    /^Jugar una partida nueva$/,
    /^Modo liga: /,
    /^Partida multijugador: /,
    /^Modo práctica$/,
    /^Calibrar la sincronización/,
    /^Barandas para principiantes: /,
    /^Dificultad/,
    /^Controles$/,
    /^Aprender los sonidos del juego$/,
    /^Logros$/,
    /^Historial de partidas$/,
    /^Partida entre amigos: /,
    /^Opciones$/,
    /^Salir$/,
];

// Presses a key and returns the first thing Orca said after it that matches.
async function hear(name, pattern, timeout = 15000) {
    const from = await speech.mark();
    await key(name);
    return speech.waitFor(pattern, { from, timeout });
}

// The three taps of a throw at full power, released at the centre of the
// timing swing (the power wave peaks 1.6 s after the first tap; the tick
// swings over 0.75 s). Orca hears the result, not a score.
async function throwBall() {
    await key('space');
    await sleep(1600);
    await key('space');
    await sleep(375);
    await key('space');
}

for (const name of BROWSERS) {
    describe(`${name} with Orca`, { concurrency: false }, () => {
        let site;
        let browser;
        let profile;
        before(async () => {
            site = await serveSite(SITE);
            profile = await mkdtemp(join(tmpdir(), `ecopista-orca-${name}-`));
            const from = await speech.mark();
            browser = await openBrowser(name, profile, site.url);
            // The page is read on load, and Empezar is enabled once the game has loaded.
            await speech.waitFor(/Juego de bolos para jugar solo con el oído/, { from, timeout: 60000 });
            await site.waitForState('ready');
            await speech.settle(1500);
        });
        after(async () => {
            await browser?.close();
            await site?.close();
            if (profile) await rm(profile, { recursive: true, force: true });
        });

        test('Tab and Enter on Empezar: the game region is named and the calibration begins', async () => {
            // Orca may have said "Empezar push button" already, reading the
            // page on load with its caret on the button: it is not repeated.
            await key('Tab');
            await sleep(1500);
            const from = await speech.mark();
            await key('Return');
            // Orca names the region it lands in, which tells how to leave it.
            await speech.waitFor(/^Ecopista, juego de bolos\. Usa el teclado; pulsa H .*Tab para salir del juego/, { from });
            await speech.waitFor(/^Antes de empezar, vamos a calibrar/, { from });
        });

        test('Escape skips the calibration and the menu opens after saying so', async () => {
            await sleep(600);
            const from = await speech.mark();
            await key('Escape');
            await speech.waitFor(/Menú principal\. Usa flecha arriba/, { from });
            // Said in one utterance or two, the skip comes first.
            const heard = (await speech.since(from)).map((s) => s.text).join('\n');
            const skipped = heard.indexOf('Calibración salteada.');
            assert.ok(skipped >= 0 && skipped < heard.indexOf('Menú principal. Usa'), `heard:\n${heard}`);
            await speech.settle();
        });

        test('the arrows walk the whole menu: each entry heard once, in order', async () => {
            const from = await speech.mark();
            for (let i = 1; i <= MENU.length; i++) {
                // Down from the last entry wraps round to the first.
                await hear('Down', MENU[i % MENU.length]);
            }
            const entries = (await speech.since(from)).map((s) => s.text).filter((t) => MENU.some((re) => re.test(t)));
            assert.equal(entries.length, MENU.length, `entries heard:\n  ${entries.join('\n  ')}`);
            entries.forEach((text, i) => assert.match(text, MENU[(i + 1) % MENU.length]));
            // Orca's caret did not move through the page's own text.
            assert.ok(!(await speech.since(from)).some((s) => /Juego de bolos para jugar/.test(s.text)));
        });

        test('H is heard', async () => {
            await hear('h', /^Menú principal: flecha arriba y flecha abajo recorren las opciones/);
            await speech.settle();
        });

        test('an option changed by Enter is heard with its new value', async () => {
            await hear('Up', /^Salir$/);
            let entry;
            for (let i = 0; i < MENU.length && !entry; i++) {
                const said = await hear('Up', /^[^a-z]/);
                if (/^Barandas para principiantes: /.test(said.text)) entry = said;
            }
            assert.ok(entry, 'the bumpers entry was reached');
            const changed = await hear('Return', /^Barandas para principiantes: (activadas|desactivadas)/);
            assert.notEqual(/: (\w+)/.exec(changed.text)[1], /: (\w+)/.exec(entry.text)[1]);
            await speech.settle();
        });

        test('a game is started and three balls thrown by keys, each result heard', async () => {
            for (let i = 0; i < MENU.length; i++) {
                const said = await hear('Up', /^[^a-z]/);
                if (/^Jugar una partida nueva$/.test(said.text)) break;
            }
            let from = await speech.mark();
            await key('Return');
            await speech.waitFor(/^Comienza una partida nueva en /, { from, timeout: 20000 });
            for (let ball = 1; ball <= 3; ball++) {
                // Each ball is set up aloud ("Cuadro 2 de 10.", "Cuadro 2, tirada 2."),
                // alone or after the message before it; the keys are taken from then on.
                await speech.waitFor(/(^|\. )Cuadro \d+(,| de)/, { from, timeout: 30000 });
                await speech.settle(1000, 30000);
                from = await speech.mark();
                await throwBall();
                await speech.waitFor(/\bA \d+ kilómetros por hora\./, { from, timeout: 30000 });
                await speech.settle(1000, 30000);
                const results = (await speech.since(from)).filter((s) => /kilómetros por hora/.test(s.text));
                assert.equal(results.length, 1, `ball ${ball} said once`);
            }
        });
    });
}
