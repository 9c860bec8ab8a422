// The page follows a fleet's move: a player on one hall server enters a hall
// of another, and the page connects there by itself with the seat's ticket.
// Needs a hall server that knows fleets (ECOPISTA_HALL, else
// build/ecopista-hall, with --directory) and redis-server.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { GamePage, launch, sleep } from './support/browser.mjs';
import { siteDir } from './support/site.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const hallBinary = process.env.ECOPISTA_HALL || join(repoRoot, 'build', 'ecopista-hall');

function skipReason() {
    if (!existsSync(hallBinary)) return `no hall server at ${hallBinary}`;
    const help = spawnSync(hallBinary, ['--help'], { encoding: 'utf8' });
    if (!`${help.stdout}${help.stderr}`.includes('--directory')) return 'the hall server knows no fleet';
    if (spawnSync('redis-server', ['--version']).status !== 0) return 'no redis-server';
    return false;
}

// A loopback port free when asked.
function freePort() {
    return new Promise((ok, fail) => {
        const probe = createServer();
        probe.once('error', fail);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => ok(port));
        });
    });
}

// Starts a program and resolves once its output matches `ready`.
function startUntil(command, args, ready, what) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    const started = new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error(`${what} did not start:\n${log}`)), 20000);
        const seen = (chunk) => {
            log += chunk;
            if (ready.test(log)) {
                clearTimeout(timer);
                ok();
            }
        };
        child.stdout.on('data', seen);
        child.stderr.on('data', seen);
        child.once('exit', (code) => fail(new Error(`${what} ended (${code}):\n${log}`)));
    });
    return { child, started };
}

const settings = (nickname) => ({
    'ecopista/settings.json': JSON.stringify({ timing_calibrated: true, nickname }),
});

test('the page moves to a hall of another server of the fleet and says where the player is', { skip: skipReason(), timeout: 240000 }, async () => {
    const children = [];
    const chrome = await launch();
    try {
        const redisPort = await freePort();
        const redis = startUntil('redis-server', ['--port', `${redisPort}`, '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no'],
            /Ready to accept connections/, 'redis-server');
        children.push(redis.child);
        await redis.started;
        const ports = { norte: await freePort(), sur: await freePort() };
        const webPorts = { norte: await freePort(), sur: await freePort() };
        const origin = `http://127.0.0.1:${webPorts.norte}`;
        for (const id of ['norte', 'sur']) {
            const server = startUntil(hallBinary, [
                '--host', '127.0.0.1', '--port', `${ports[id]}`, '--ws-port', `${webPorts[id]}`, '--web-root', siteDir(),
                '--halls', '1', '--directory', `redis://127.0.0.1:${redisPort}`, '--server-id', id,
                '--public-tcp', `127.0.0.1:${ports[id]}`, '--public-ws', `ws://127.0.0.1:${webPorts[id]}/hall`,
                '--allow-origin', origin,
            ], /websocket and web edition on/, `hall server ${id}`);
            children.push(server.child);
            await server.started;
        }

        const ana = await GamePage.open(await chrome.browser.createBrowserContext(), `${origin}/`, { seed: settings('Ana') });
        await ana.startToMenu();
        // The directory lists the other server within its heartbeat: walk in
        // again until the choice offers both halls.
        let choice = null;
        for (let attempt = 0; attempt < 15 && !choice; attempt++) {
            const from = await ana.mark();
            await ana.press('ArrowDown', 2);
            await ana.press('Enter');
            const offer = await ana.waitForSaid(/Elige un salón: hay (\d+)\.|Entraste al salón multijugador\./, { from, timeout: 60000 });
            if (/hay 2\./.test(offer.text)) {
                choice = offer;
            } else {
                await ana.press('Escape');
                await ana.waitForSaid(/Menú principal\./, { from: offer.index + 1 });
                await sleep(1000);
            }
        }
        assert.ok(choice, 'the fleet never listed the second server');
        const heard = await ana.downTo(/Salón 1 del servidor sur/);
        assert.match(heard, /^Salón 1 del servidor sur: 0 jugadores/);
        const before = await ana.mark();
        await ana.press('Enter');
        await ana.waitForSaid(/Te llevamos a|Vas al/, { from: before });
        const entered = await ana.waitForSaid(/Entraste al salón multijugador\./, { from: before, timeout: 30000 });
        assert.match(entered.text, /Estás en el Salón 1 del servidor sur\./);
        assert.deepEqual(ana.errors, []);
    } finally {
        await chrome.close();
        for (const child of children) child.kill('SIGTERM');
    }
});
