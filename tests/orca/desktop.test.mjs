// The desktop game with Orca running: the game's own voice (through the same
// speech-dispatcher) is heard, and Orca reads nothing of the helpers' panel
// by itself. Run inside tests/orca/session.sh with ECOPISTA_DESKTOP set to
// the built game.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Speech, key, sleep, xdotool } from './support.mjs';

const GAME = process.env.ECOPISTA_DESKTOP;
const speech = new Speech();

// What the panel shows: its captions, a value only it holds at start, and
// the hint for sighted helpers. Orca reading the panel says these.
const PANEL = /Pines en pie|Puntaje con hándicap|Fase del lanzamiento|Este panel es solo visual|\bpanel\b/;

test('the desktop game under Orca: its voice is heard and the panel is not read', { skip: !GAME && 'ECOPISTA_DESKTOP not set' }, async () => {
    const home = await mkdtemp(join(tmpdir(), 'ecopista-orca-desktop-'));
    const from = await speech.mark();
    const game = spawn(GAME, [], {
        stdio: 'ignore',
        env: { ...process.env, HOME: home, GDK_BACKEND: 'x11', SDL_AUDIODRIVER: 'dummy' },
    });
    try {
        const window = (await xdotool('search', '--sync', '--onlyvisible', '--name', '^Ecopista$')).split('\n')[0];
        await xdotool('windowactivate', '--sync', window).catch(() => {});
        await xdotool('windowfocus', '--sync', window);
        // A fresh player starts on the calibration.
        await speech.waitFor(/^Antes de empezar, vamos a calibrar/, { from, timeout: 30000 });
        // Keys still reach the game with Orca on: Escape skips to the menu.
        await sleep(600);
        const menu = await speech.mark();
        await key('Escape');
        await speech.waitFor(/Menú principal\. Usa flecha arriba/, { from: menu, timeout: 15000 });
        await speech.settle(2000);
        const read = (await speech.since(from)).map((s) => s.text).filter((t) => PANEL.test(t));
        assert.deepEqual(read, [], 'Orca read the panel');
    } finally {
        game.kill('SIGTERM');
        await Promise.race([new Promise((ok) => game.once('exit', ok)), sleep(5000)]);
        if (game.exitCode === null && game.signalCode === null) game.kill('SIGKILL');
        await rm(home, { recursive: true, force: true });
    }
});
