// What the Orca tests share: the browsers started as a player's would be
// (accessibility on, a profile of their own), keys sent through the X server
// with xdotool, and what Orca said read back from the private
// speech-dispatcher's capture (tests/orca/session.sh sets all that up).
import { spawn, execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createReadStream, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ------------------------------------------------------------ what was said

// One utterance of the capture: when it started (Unix seconds) and its text.
function parseEvents(text) {
    const said = [];
    for (const line of text.split('\n')) {
        const m = /^(\d+\.\d+) \d+ start (.*)$/.exec(line);
        if (m) said.push({ t: Number(m[1]), text: m[2] });
    }
    return said;
}

export class Speech {
    constructor(file = process.env.ECOPISTA_ORCA_SPOKEN) {
        if (!file) throw new Error('run the Orca tests through tests/orca/session.sh');
        this.file = file;
    }

    async all() {
        return parseEvents(await readFile(this.file, 'utf8'));
    }

    // How many utterances there are so far: a mark to wait from.
    async mark() {
        return (await this.all()).length;
    }

    async since(from) {
        return (await this.all()).slice(from);
    }

    // The first utterance from `from` on whose text matches.
    async waitFor(pattern, { from = 0, timeout = 20000 } = {}) {
        const deadline = Date.now() + timeout;
        for (;;) {
            const said = await this.all();
            for (let i = from; i < said.length; i++) {
                if (pattern.test(said[i].text)) return { ...said[i], index: i };
            }
            if (Date.now() > deadline) {
                const last = said.slice(Math.max(from, said.length - 12)).map((s) => s.text);
                throw new Error(`Orca did not say ${pattern} within ${timeout} ms; it said last:\n  ${last.join('\n  ')}`);
            }
            await sleep(50);
        }
    }

    // Waits until Orca has said nothing new for `quietMs` (at most `timeout`).
    async settle(quietMs = 1200, timeout = 15000) {
        const deadline = Date.now() + timeout;
        let count = await this.mark();
        let since = Date.now();
        while (Date.now() < deadline) {
            await sleep(100);
            const now = await this.mark();
            if (now !== count) {
                count = now;
                since = Date.now();
            } else if (Date.now() - since >= quietMs) {
                return;
            }
        }
    }
}

// ------------------------------------------------------------------- keys

export async function xdotool(...args) {
    const { stdout } = await run('xdotool', args, { timeout: 30000 });
    return stdout.trim();
}

// A key as X names it ("Down", "space", "Return", "Escape", "h").
export async function key(name) {
    await xdotool('key', '--clearmodifiers', name);
}

// ------------------------------------------------------------------- site

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.mp3': 'audio/mpeg',
};

// The page seen from inside: each node added to its live region, and each
// change of its state (loading, ready, playing, ended), posted back with the
// page's clock (Unix ms). The harness waits on the state and takes its
// figures from the live region; the tests assert on what Orca said.
const PROBE = `<script>
(function () {
  function post(what) { navigator.sendBeacon('/__probe', JSON.stringify(Object.assign({ t: Date.now() }, what))); }
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      r.addedNodes.forEach(function (node) { post({ live: node.textContent }); });
    });
  }).observe(document.getElementById('speech'), { childList: true });
  new MutationObserver(function () { post({ state: document.body.dataset.state }); })
    .observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  post({ state: document.body.dataset.state });
})();
</script>`;

// Serves the built site on a free loopback port; index.html gets the probe
// above, and `probed` collects what it posts.
export async function serveSite(root) {
    const probed = [];
    const server = createServer((req, res) => {
        const path = decodeURIComponent(new URL(req.url, 'http://loopback').pathname);
        if (req.method === 'POST' && path === '/__probe') {
            let body = '';
            req.on('data', (chunk) => (body += chunk));
            req.on('end', () => {
                try {
                    probed.push(JSON.parse(body));
                } catch {
                    // A beacon cut short is no figure.
                }
                res.writeHead(204).end();
            });
            return;
        }
        const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
        let body;
        try {
            if (!file.startsWith(root + sep) || !statSync(file).isFile()) throw new Error('no file');
        } catch {
            res.writeHead(404, { 'content-type': 'text/plain' }).end('no existe');
            return;
        }
        const type = TYPES[extname(file)] || 'application/octet-stream';
        if (file.endsWith('index.html')) {
            body = readFileSync(file, 'utf8').replace('</body>', PROBE + '</body>');
            res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
            return;
        }
        res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
        createReadStream(file).pipe(res);
    });
    await new Promise((ok, fail) => {
        server.once('error', fail);
        server.listen(0, '127.0.0.1', ok);
    });
    return {
        url: `http://127.0.0.1:${server.address().port}/`,
        probed,
        // Waits for the page to post `state` after index `from` of probed.
        async waitForState(state, { from = 0, timeout = 60000 } = {}) {
            const deadline = Date.now() + timeout;
            while (!probed.slice(from).some((p) => p.state === state)) {
                if (Date.now() > deadline) throw new Error(`the page did not reach state ${state} in ${timeout} ms`);
                await sleep(50);
            }
        },
        close: () => new Promise((ok) => server.close(ok)),
    };
}

// --------------------------------------------------------------- browsers

// Chromium as a player starts it, with its accessibility tree always on
// (Orca would otherwise wait for Chromium to notice it) and no translate
// bubble, which Orca would read as an alert.
async function chromium(profile, url) {
    await mkdir(join(profile, 'Default'), { recursive: true });
    await writeFile(join(profile, 'Default', 'Preferences'), JSON.stringify({ translate: { enabled: false } }));
    const args = [
        '--force-renderer-accessibility',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--no-default-browser-check',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-features=Translate',
        '--password-store=basic',
        '--autoplay-policy=no-user-gesture-required',
        `--user-data-dir=${profile}`,
        '--window-position=0,0',
        '--window-size=1200,900',
        url,
    ];
    return { child: spawn(process.env.CHROMIUM || 'chromium', args, { stdio: 'ignore' }), windowClass: 'chromium' };
}

// Firefox ESR with none of its first-run pages, notices or translation bar.
async function firefox(profile, url) {
    await mkdir(profile, { recursive: true });
    const prefs = {
        'browser.shell.checkDefaultBrowser': false,
        'browser.startup.homepage_override.mstone': 'ignore',
        'browser.aboutwelcome.enabled': false,
        'startup.homepage_welcome_url': '',
        'startup.homepage_welcome_url.additional': '',
        'datareporting.policy.dataSubmissionEnabled': false,
        'datareporting.policy.firstRunURL': '',
        'toolkit.telemetry.reportingpolicy.firstRun': false,
        'browser.translations.enable': false,
        'browser.translations.automaticallyPopup': false,
        'app.update.enabled': false,
        'browser.tabs.warnOnClose': false,
        'browser.sessionstore.resume_from_crash': false,
        'media.autoplay.default': 0,
        'media.autoplay.blocking_policy': 0,
        // No sound card under Xvfb: the game's sounds go nowhere, in time.
        'media.cubeb.force_null_context': true,
        'accessibility.force_disabled': 0,
    };
    await writeFile(
        join(profile, 'user.js'),
        Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''),
    );
    const args = ['--new-instance', '--no-remote', '--profile', profile, url];
    return { child: spawn(process.env.FIREFOX || 'firefox-esr', args, { stdio: 'ignore' }), windowClass: 'firefox' };
}

export const BROWSERS = { chromium, firefox };

// Starts a browser on `url` and gives its window the keyboard focus.
export async function openBrowser(name, profile, url) {
    const browser = await BROWSERS[name](profile, url);
    let window = '';
    const deadline = Date.now() + 60000;
    while (!window) {
        if (browser.child.exitCode !== null) throw new Error(`${name} exited with ${browser.child.exitCode}`);
        if (Date.now() > deadline) throw new Error(`no ${name} window within 60 s`);
        await sleep(250);
        window = (await xdotool('search', '--onlyvisible', '--class', browser.windowClass).catch(() => '')).split('\n')[0];
    }
    await xdotool('windowactivate', '--sync', window).catch(() => {});
    await xdotool('windowfocus', '--sync', window);
    browser.window = window;
    browser.close = async () => {
        if (browser.child.exitCode !== null) return;
        const gone = new Promise((ok) => browser.child.once('exit', ok));
        browser.child.kill('SIGTERM');
        await Promise.race([gone, sleep(5000)]);
        if (browser.child.exitCode === null) browser.child.kill('SIGKILL');
    };
    return browser;
}
