// Headless Chromium driving the web edition by keys, as a player would, with
// the probes of probes.mjs in every page.
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { installProbes } from './probes.mjs';

export const STORAGE_KEYS = [
    'ecopista/settings.json',
    'ecopista/history.json',
    'ecopista/progress.json',
    'ecopista/achievements.json',
];

// A stored settings record with the timing already calibrated: the game opens
// on the main menu instead of the first-start calibration.
export const CALIBRATED = { 'ecopista/settings.json': '{\n  "timing_calibrated": true\n}' };

const FLAGS = [
    '--headless=new',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    '--hide-scrollbars',
];

export async function tempDir(prefix) {
    return mkdtemp(join(tmpdir(), prefix));
}

// One Chromium with a profile of its own, removed on close.
export async function launch() {
    const profile = await tempDir('ecopista-profile-');
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        // Puppeteer's own headless set would add --mute-audio; the flags
        // above say everything instead.
        headless: false,
        args: [...FLAGS, `--user-data-dir=${profile}`],
        defaultViewport: { width: 1000, height: 800 },
        protocolTimeout: 120000,
    });
    return {
        browser,
        async close() {
            await browser.close().catch(() => {});
            await rm(profile, { recursive: true, force: true });
        },
    };
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// One tab of the game.
export class GamePage {
    constructor(page, url) {
        this.page = page;
        this.url = url;
    }

    // probes: further options of installProbes (voices, speechFault);
    // prepare(page): anything to set on the tab before the page loads.
    static async open(browser, url, { seed = CALIBRATED, probes = {}, prepare = null } = {}) {
        const page = await browser.newPage();
        await page.evaluateOnNewDocument(installProbes, { seed, ...probes });
        if (prepare) await prepare(page);
        const game = new GamePage(page, url);
        page.on('pageerror', (e) => game.errors.push(String(e)));
        game.errors = [];
        await game.load();
        return game;
    }

    async load() {
        await this.page.goto(this.url, { waitUntil: 'load' });
        await this.waitForState('ready', 60000);
    }

    async reload() {
        await this.page.reload({ waitUntil: 'load' });
        await this.waitForState('ready', 60000);
    }

    async waitForState(state, timeout = 10000) {
        await this.waitFor(
            (s) => document.body && document.body.dataset.state === s,
            [state],
            timeout,
            `page state "${state}"`,
        );
    }

    // Presses Empezar with the keyboard and waits for the game to take the keys.
    async start() {
        await this.page.focus('#start');
        await this.page.keyboard.press('Enter');
        await this.waitForState('playing');
        await this.page.focus('#game');
    }

    // Starts and waits for the main menu's introduction, then past the half
    // second in which the game ignores keys after it opens.
    // A profile whose stored settings were not read opens on the first-start
    // calibration instead: Escape skips it.
    async startToMenu() {
        await this.start();
        const first = await this.waitForSaid(/^Menú principal\. |^Antes de empezar, vamos a calibrar/);
        if (!first.text.startsWith('Menú')) {
            await sleep(600);
            await this.press('Escape');
            await this.waitForSaid(/^Menú principal\. /, { from: first.index + 1 });
        }
        await sleep(600);
    }

    async press(code, times = 1) {
        for (let i = 0; i < times; i++) await this.page.keyboard.press(code);
    }

    // The three taps of a throw: full power (the power wave of the straight
    // ball peaks 1.6 s after the first tap), then a release when the timing
    // tick is at the centre (half its 0.75 s swing after the second).
    async throwBall() {
        await this.press('Space');
        await sleep(1600);
        await this.press('Space');
        await sleep(375);
        await this.press('Space');
    }

    // How many messages there are so far in a channel ('live': the live
    // region; 'speech': the recording speechSynthesis): a mark to wait from.
    async mark(channel = 'live') {
        return this.page.evaluate((c) => window.__eco[c].length, channel);
    }

    async said(from = 0, channel = 'live') {
        return this.page.evaluate((n, c) => window.__eco[c].slice(n).map((m) => m.text), from, channel);
    }

    // The first message of a channel from index `from` on that matches: its
    // text, index and time.
    async waitForSaid(pattern, { from = 0, timeout = 30000, channel = 'live' } = {}) {
        const handle = await this.waitFor(
            (source, flags, start, c) => {
                const re = new RegExp(source, flags);
                const list = window.__eco[c];
                for (let i = start; i < list.length; i++) {
                    const m = list[i];
                    if (re.test(m.text)) return { text: m.text, index: i, t: m.t === undefined ? m.queuedAt : m.t };
                }
                return null;
            },
            [pattern.source, pattern.flags, from, channel],
            timeout,
            `a message matching ${pattern} (${channel})`,
        );
        return handle.jsonValue();
    }

    // Presses a key and returns the first thing said after it.
    async hear(code, channel = 'live') {
        const from = await this.mark(channel);
        await this.press(code);
        return (await this.waitForSaid(/[^]/, { from, channel })).text;
    }

    async field(key) {
        return this.page.$eval(`#panel-fields dd[data-key="${key}"]`, (dd) => dd.textContent.trim());
    }

    async waitForField(key, value, timeout = 30000) {
        await this.waitFor(
            (k, v) => {
                const dd = document.querySelector(`#panel-fields dd[data-key="${k}"]`);
                return dd && dd.textContent.trim() === v;
            },
            [key, value],
            timeout,
            `panel field ${key} = "${value}"`,
        );
    }

    async list() {
        return this.page.$eval('#panel-list', (pre) => pre.textContent);
    }

    async probes(name) {
        return this.page.evaluate((n) => window.__eco[n], name);
    }

    async storage() {
        return this.page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), STORAGE_KEYS);
    }

    // Walks a menu with Down until what is said matches; at most `limit` steps.
    async downTo(pattern, { limit = 30, channel = 'live' } = {}) {
        for (let i = 0; i < limit; i++) {
            const text = await this.hear('ArrowDown', channel);
            if (pattern.test(text)) return text;
        }
        throw new Error(`no entry matching ${pattern} within ${limit} steps`);
    }

    // page.waitForFunction, failing with what the game said last.
    async waitFor(fn, args, timeout, what) {
        try {
            return await this.page.waitForFunction(fn, { timeout, polling: 50 }, ...args);
        } catch (e) {
            if (e.name !== 'TimeoutError') throw e;
            const last = await this.page
                .evaluate(() =>
                    window.__eco
                        ? [
                              ...window.__eco.live.slice(-6).map((m) => m.text),
                              ...window.__eco.speech.slice(-4).map((m) => `(voz del navegador) ${m.text}`),
                          ]
                        : [],
                )
                .catch(() => []);
            const state = await this.page.evaluate(() => document.body && document.body.dataset.state).catch(() => '?');
            throw new Error(
                `waited ${timeout} ms for ${what}; page state ${state}; last said:\n  ${last.join('\n  ')}` +
                    (this.errors.length ? `\npage errors:\n  ${this.errors.join('\n  ')}` : ''),
            );
        }
    }
}

// Answers the page's file dialogs from the test: interception stays on from
// here, so a dialog opened by a key is never shown (and given up) before the
// test is listening, a race puppeteer's waitForFileChooser leaves open.
export class FileDialogs {
    static async intercept(page) {
        const session = await page.createCDPSession();
        const dialogs = new FileDialogs(session);
        session.on('Page.fileChooserOpened', (event) => {
            const waiter = dialogs.waiters.shift();
            if (waiter) waiter(event);
            else dialogs.opened.push(event);
        });
        await session.send('Page.enable');
        await session.send('Page.setInterceptFileChooserDialog', { enabled: true });
        return dialogs;
    }

    constructor(session) {
        this.session = session;
        this.opened = [];
        this.waiters = [];
    }

    // Waits for the next dialog and chooses `path` in it.
    async choose(path, timeout = 10000) {
        const event =
            this.opened.shift() ||
            (await new Promise((ok, fail) => {
                const timer = setTimeout(() => fail(new Error(`no file dialog within ${timeout} ms`)), timeout);
                this.waiters.push((e) => {
                    clearTimeout(timer);
                    ok(e);
                });
            }));
        await this.session.send('DOM.setFileInputFiles', { files: [path], backendNodeId: event.backendNodeId });
    }
}

// Lets the browser save downloads into a folder; waits for a whole file.
export async function allowDownloads(browser, folder) {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
}

export async function waitForDownload(folder, name, timeout = 10000) {
    for (let waited = 0; waited < timeout; waited += 100) {
        const files = await readdir(folder);
        if (files.includes(name) && !files.some((f) => f.endsWith('.crdownload'))) return join(folder, name);
        await sleep(100);
    }
    throw new Error(`no ${name} downloaded into ${folder} within ${timeout} ms (found: ${(await readdir(folder)).join(', ')})`);
}

export { sleep };
