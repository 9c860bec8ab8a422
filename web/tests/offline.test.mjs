// The installed page: its manifest and icons, the service worker that keeps
// the build for play without the network (the hall server stopped), the
// hall said plainly unreachable then, and a new version taken only at the
// menu, never during a game.
// Needs the hall server: ECOPISTA_HALL, else build/ecopista-hall.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { validateManifest } from '@pwabuilder/manifest-validation';

import { GamePage, launch, sleep, tempDir } from './support/browser.mjs';
import { playWholeGame } from './support/bowling.mjs';
import { hallBinary, startHall, walkToHall } from './support/hall.mjs';
import { siteDir } from './support/site.mjs';

const skip = !existsSync(hallBinary) && `no hall server at ${hallBinary}`;

// Counts the page's calls of navigator.storage.persist() across reloads.
function countPersistCalls() {
    if (!navigator.storage || !navigator.storage.persist) return;
    const persist = navigator.storage.persist.bind(navigator.storage);
    navigator.storage.persist = () => {
        localStorage.setItem('test-persist-calls', String(Number(localStorage.getItem('test-persist-calls') || 0) + 1));
        return persist();
    };
}

async function waitForWorker(game) {
    await game.waitFor(() => navigator.serviceWorker.controller !== null, [], 60000, 'the service worker in control');
}

// Every cache of the page: name -> the paths it holds, from the site's root.
async function caches(game) {
    return game.page.evaluate(async () => {
        const out = {};
        const root = new URL('./', location.href).pathname;
        for (const name of await window.caches.keys()) {
            const cache = await window.caches.open(name);
            out[name] = (await cache.keys()).map((r) => new URL(r.url).pathname.slice(root.length)).sort();
        }
        return out;
    });
}

async function siteFiles(root) {
    const files = await readdir(root, { recursive: true, withFileTypes: true });
    return files
        .filter((f) => f.isFile())
        .map((f) => relative(root, join(f.parentPath ?? f.path, f.name)))
        .sort();
}

// Width and height from a PNG's header.
function pngSize(bytes) {
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG signature');
    assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
    return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

describe('the installed page', { skip }, () => {
    let hall;
    let chrome;
    let url;
    before(async () => {
        hall = startHall();
        url = `http://127.0.0.1:${await hall.port}/`;
        chrome = await launch();
    });
    after(async () => {
        await chrome?.close();
        await hall?.stop();
    });

    test('the manifest is valid, linked by the page and served with its type; its icons are served at their sizes', { timeout: 120000 }, async () => {
        const response = await fetch(new URL('manifest.webmanifest', url));
        assert.equal(response.status, 200);
        assert.equal(response.headers.get('content-type'), 'application/manifest+json');
        const manifest = await response.json();
        const failed = (await validateManifest(manifest)).filter((t) => !t.valid && t.category !== 'optional');
        assert.deepEqual(failed.map((t) => `${t.member}: ${t.errorString}`), []);
        assert.equal(manifest.name, 'Ecopista');
        assert.equal(manifest.lang, 'es');
        assert.equal(manifest.display, 'standalone');
        assert.equal(new URL(manifest.start_url, response.url).href, url);

        const sizes = [];
        for (const icon of manifest.icons) {
            const got = await fetch(new URL(icon.src, response.url));
            assert.equal(got.status, 200, icon.src);
            assert.equal(got.headers.get('content-type'), icon.type, icon.src);
            const size = pngSize(Buffer.from(await got.arrayBuffer()));
            assert.equal(size, icon.sizes, icon.src);
            sizes.push(size);
        }
        assert.deepEqual(sizes.sort(), ['192x192', '512x512']);

        // Chromium's own reading of the manifest the page links (in a
        // context of its own: the profile's storage is the next test's).
        const context = await chrome.browser.createBrowserContext();
        const game = await GamePage.open(context, url);
        const cdp = await game.page.createCDPSession();
        const read = await cdp.send('Page.getAppManifest');
        assert.equal(read.url, new URL('manifest.webmanifest', url).href);
        assert.deepEqual(read.errors, []);
        await context.close();
    });

    test('with the server stopped the installed page starts, plays a whole game and keeps its record; the hall is said unreachable', { timeout: 900000 }, async () => {
        const game = await GamePage.open(chrome.browser, url, {
            // Calibrated and named: the hall takes the player in at once.
            seed: { 'ecopista/settings.json': JSON.stringify({ timing_calibrated: true, nickname: 'Ana' }) },
            prepare: (page) => page.evaluateOnNewDocument(countPersistCalls),
        });
        await waitForWorker(game);
        // One cache, of this build, holding every file of the site but the
        // worker itself.
        const kept = await caches(game);
        const names = Object.keys(kept);
        assert.equal(names.length, 1, names.join(', '));
        assert.match(names[0], /^ecopista-[0-9a-f]{16}$/);
        assert.deepEqual(kept[names[0]], (await siteFiles(siteDir())).filter((f) => f !== 'sw.js'));

        // With the network there, the hall works through the worker.
        const welcome = await walkToHall(game, /Entraste al salón multijugador\./);
        await sleep(600);
        await game.press('Escape');
        await game.waitForSaid(/Menú principal\./, { from: welcome.index + 1 });

        await hall.stop();
        await assert.rejects(fetch(url));
        await game.reload();
        await game.startToMenu();
        const { balls, end, total } = await playWholeGame(game);
        const headline = /^Partida terminada en .+?\. Puntaje total: (\d+)\./.exec(end);
        assert.ok(headline, end);
        assert.equal(Number(headline[1]), total, `balls ${balls.join(' ')}`);

        // Kept over another reload with no network, and the hall, out of
        // reach, is said so before the menu comes back.
        await game.reload();
        const history = JSON.parse((await game.storage())['ecopista/history.json']);
        assert.equal(history.length, 1);
        assert.equal(history[0].total_score, total);
        const refused = await walkToHall(game, /No se pudo conectar al servidor multijugador\./);
        assert.match(refused.text, /^No se pudo conectar al servidor multijugador\. Volviendo al menú\./);
        await game.waitForSaid(/Menú principal\./, { from: refused.index });

        // Persistent storage was asked for on the first Empezar only.
        const persist = await game.page.evaluate(() => [
            localStorage.getItem('test-persist-calls'),
            localStorage.getItem('ecopista-persist-asked'),
        ]);
        assert.equal(persist[0], '1');
        assert.match(persist[1], /^(granted|refused)$/);
        assert.deepEqual(game.errors, []);
        await game.page.close();
    });
});

describe('a new version of the page', { skip }, () => {
    let folder;
    let hall;
    let chrome;
    before(async () => {
        // A copy of the site, whose worker the test changes as a new build would.
        folder = await tempDir('ecopista-site-');
        await cp(siteDir(), folder, { recursive: true });
        hall = startHall(folder);
        chrome = await launch();
    });
    after(async () => {
        await chrome?.close();
        await hall?.stop();
        if (folder) await rm(folder, { recursive: true, force: true });
    });

    test('is announced during a game, never taken in it, and taken on coming back to the menu', { timeout: 300000 }, async () => {
        const url = `http://127.0.0.1:${await hall.port}/`;
        const game = await GamePage.open(chrome.browser, url);
        await waitForWorker(game);
        const [old] = Object.keys(await caches(game));
        await game.startToMenu();
        await game.press('Enter');
        await game.waitForSaid(/^Comienza una partida nueva en /);
        await game.page.evaluate(() => {
            window.__samePage = true;
        });

        const worker = join(folder, 'sw.js');
        const source = await readFile(worker, 'utf8');
        const changed = source.replace(/var ECO_VERSION = '[0-9a-f]+';/, "var ECO_VERSION = 'version-de-prueba';");
        assert.notEqual(changed, source);
        await writeFile(worker, changed);
        let from = await game.mark();
        await game.page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
        await game.waitForSaid(/^Hay una versión nueva de Ecopista; se usará al volver al menú\.$/, { from });

        // The game goes on in the same page, on the old version.
        await game.waitForField('phase', 'Listo para tirar', 60000);
        from = await game.mark();
        await game.throwBall();
        await game.waitForSaid(/kilómetros por hora/, { from });
        await game.waitForField('phase', 'Listo para tirar', 60000);
        assert.equal(await game.page.evaluate(() => window.__samePage), true);
        assert.ok(old in (await caches(game)));

        // Leaving the lane for the menu takes the new version: the page
        // reloads on it, says so, and puts the focus on Empezar.
        const reloaded = game.page.waitForNavigation({ waitUntil: 'load', timeout: 60000 });
        await game.press('Escape');
        await reloaded;
        await game.waitForState('ready', 60000);
        await game.waitForSaid(/^Ecopista se actualizó a la versión nueva\. Pulsa Empezar para seguir jugando\.$/);
        assert.equal(await game.page.evaluate(() => document.activeElement && document.activeElement.id), 'start');
        assert.deepEqual(Object.keys(await caches(game)), ['ecopista-version-de-prueba']);
        assert.deepEqual(game.errors, []);
    });
});
