// A whole game by keys at the first alley, then its records: kept over a
// reload, exported, and imported into a fresh profile.
import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { allowDownloads, FileDialogs, GamePage, launch, tempDir, waitForDownload } from './support/browser.mjs';
import { bowlGame, checkGameEnd } from './support/bowling.mjs';
import { useBrowser } from './support/session.mjs';

const session = useBrowser();

// Each later test starts from the records the game left.
const played = {};

async function openOptions(game) {
    await game.startToMenu();
    await game.downTo(/^Opciones$/);
    await game.press('Enter');
    await game.waitForSaid(/^Opciones\. /);
}

// Chooses "Importar registros" by Enter and answers the file dialog it opens;
// what the game says then.
async function importFile(game, dialogs, path) {
    await game.downTo(/^Importar registros/);
    await game.press('Enter');
    const from = await game.mark();
    await dialogs.choose(path);
    return (await game.waitForSaid(/[^]/, { from })).text;
}

describe('a whole game and its records', () => {
    test('a whole game by keys at the first alley totals what its balls knocked down', { timeout: 600000 }, async () => {
        const game = await GamePage.open(session.browser, session.url);
        await game.startToMenu();
        await game.press('Enter');
        const intro = await game.waitForSaid(/^Comienza una partida nueva en (.+?), diez cuadros\./);
        const alley = /^Comienza una partida nueva en (.+?), diez cuadros\./.exec(intro.text)[1];

        const expected = await checkGameEnd(game, alley, await bowlGame(game, () => game.throwBall()));
        assert.deepEqual(game.errors, []);
        Object.assign(played, { game, alley, total: expected });
    });

    test("the game's records are kept over a reload and read by its history", { timeout: 120000 }, async () => {
        assert.ok(played.game, 'needs the finished game');
        const { game, alley, total } = played;
        const before = await game.storage();
        await game.reload();
        assert.deepEqual(await game.storage(), before);
        await game.startToMenu();
        await game.downTo(/^Historial de partidas$/);
        const readout = await game.hear('Enter');
        assert.match(readout, /^Jugaste 1 partida en total\. /);
        assert.ok(
            readout.includes(`Últimas partidas, de la más reciente a la más antigua: ${alley}: ${total} punto`),
            readout,
        );
    });

    test('records exported from one profile and imported into a fresh one are the same; a bad file changes nothing', { timeout: 180000 }, async () => {
        assert.ok(played.game, 'needs the finished game');
        const { game } = played;
        const downloads = await tempDir('ecopista-downloads-');
        await allowDownloads(session.browser, downloads);
        await game.reload();
        await openOptions(game);
        await game.downTo(/^Exportar registros/);
        assert.equal(await game.hear('Enter'), 'Registros exportados.');
        const file = await waitForDownload(downloads, 'ecopista-registros.json');
        const exported = await game.storage();
        assert.notEqual(exported['ecopista/history.json'], null);

        const fresh = await launch();
        try {
            const other = await GamePage.open(fresh.browser, session.url);
            const dialogs = await FileDialogs.intercept(other.page);
            await openOptions(other);
            const before = await other.storage();
            assert.equal(before['ecopista/history.json'], null);

            // A file that is not the game's records: nothing changes, and the
            // player hears so.
            const bad = join(downloads, 'no-son-registros.json');
            for (const text of ['esto no es JSON', '[1, 2, 3]']) {
                await writeFile(bad, text);
                assert.equal(
                    await importFile(other, dialogs, bad),
                    'El archivo no es una copia de los registros de Ecopista; no se cambió nada.',
                    text,
                );
                assert.deepEqual(await other.storage(), before, `after importing ${text}`);
            }

            assert.equal(await importFile(other, dialogs, file), 'Registros importados.');
            assert.deepEqual(await other.storage(), exported);
            // The imported history is the game's own: its readout tells the game.
            assert.equal(await other.hear('Escape'), 'Jugar una partida nueva');
            await other.downTo(/^Historial de partidas$/);
            assert.match(await other.hear('Enter'), /^Jugaste 1 partida en total\. /);
            assert.deepEqual(other.errors, []);
        } finally {
            await fresh.close();
            await rm(downloads, { recursive: true, force: true });
        }
    });
});
