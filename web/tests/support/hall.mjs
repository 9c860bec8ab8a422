// The hall server of the build, serving a site on free loopback ports.
// Needs the server: ECOPISTA_HALL, else build/ecopista-hall.
import { spawn } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { siteDir } from './site.mjs';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const hallBinary = process.env.ECOPISTA_HALL || join(repoRoot, 'build', 'ecopista-hall');

// Starts the server on `root` (the built site by default); `port` resolves
// with its web port once it says where it listens.
export function startHall(root = siteDir()) {
    const server = spawn(
        hallBinary,
        ['--host', '127.0.0.1', '--port', '0', '--ws-port', '0', '--web-root', root, '--halls', '1'],
        { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let log = '';
    const port = new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error(`the hall server did not start:\n${log}`)), 20000);
        server.stderr.on('data', (chunk) => {
            log += chunk;
            const m = /websocket and web edition on [^\s]*:(\d+)/.exec(log);
            if (m) {
                clearTimeout(timer);
                ok(Number(m[1]));
            }
        });
        server.once('exit', (code) => fail(new Error(`the hall server ended (${code}):\n${log}`)));
    });
    // Stops it and resolves once it has gone.
    const stop = () =>
        new Promise((ok) => {
            if (server.exitCode !== null || server.signalCode !== null) return ok();
            server.once('exit', () => ok());
            server.kill('SIGTERM');
        });
    port.catch(() => {});
    return { server, port, stop };
}

// From a fresh start, the main menu's multiplayer entry (two down): resolves
// with the first message after it that matches `pattern`.
export async function walkToHall(game, pattern) {
    await game.startToMenu();
    const from = await game.mark();
    await game.press('ArrowDown', 2);
    await game.press('Enter');
    return game.waitForSaid(pattern, { from, timeout: 60000 });
}
