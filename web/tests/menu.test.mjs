// The main menu walked by keys, as the player hears it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GamePage } from './support/browser.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

test('the main menu is walked by keys: arrows read the entries, H the help, Escape goes back', { timeout: 120000 }, async () => {
    const game = await GamePage.open(session.browser, session.url);
    assert.equal(await game.page.$eval('#start', (b) => b.textContent.trim()), 'Empezar');
    await game.startToMenu();
    assert.equal(
        (await game.said()).at(-1),
        'Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. ' +
            'Jugar una partida nueva',
    );
    assert.equal(await game.field('phase'), 'Menú principal');
    assert.equal(await game.page.evaluate(() => document.activeElement.id), 'game');

    assert.equal(
        await game.hear('ArrowDown'),
        'Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie',
    );
    assert.match(await game.list(), /^> Modo liga: /m);
    assert.equal(await game.hear('ArrowUp'), 'Jugar una partida nueva');
    // Up from the first entry wraps round to the last.
    assert.equal(await game.hear('ArrowUp'), 'Salir');
    assert.match(await game.list(), /^> Salir$/m);
    assert.match(await game.list(), /^ {2}Jugar una partida nueva$/m);

    assert.match(await game.hear('KeyH'), /^Menú principal: flecha arriba y flecha abajo recorren las opciones/);

    assert.equal(await game.hear('ArrowUp'), 'Opciones');
    assert.match(await game.hear('Enter'), /^Opciones\. Flecha arriba y flecha abajo eligen una opción/);
    assert.equal(await game.field('phase'), 'Opciones');
    // Escape leaves the options for the menu, back on its first entry.
    assert.equal(await game.hear('Escape'), 'Jugar una partida nueva');
    assert.equal(await game.field('phase'), 'Menú principal');
    assert.match(await game.list(), /^> Jugar una partida nueva$/m);
    assert.deepEqual(game.errors, []);
});
