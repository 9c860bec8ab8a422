// Figures, not tests: how long after Enter on "Empezar" Orca says the game's
// first words, beside when the page put them in its live region; and how
// long after a menu key Orca says the new entry. Medians, per browser. The
// harness's clock, the page's Date.now() and the capture's date(1) are one
// machine's wall clock. Run inside tests/orca/session.sh
// (scripts/check-orca.sh --figures).
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { Speech, key, openBrowser, serveSite, sleep } from './support.mjs';

const SITE = process.env.ECOPISTA_SITE;
const BROWSERS = (process.env.ECOPISTA_ORCA_BROWSERS || 'chromium firefox').split(/\s+/).filter(Boolean);
const STARTS = 5;
const MENU_KEYS = 10;
const FIRST_WORDS = /^Antes de empezar, vamos a calibrar|^Menú principal\. /;
const speech = new Speech();

const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function hear(name, pattern, timeout = 15000) {
    const from = await speech.mark();
    const t = Date.now();
    await key(name);
    const said = await speech.waitFor(pattern, { from, timeout });
    return { ...said, pressed: t };
}

async function measure(name) {
    const site = await serveSite(SITE);
    const profile = await mkdtemp(join(tmpdir(), `ecopista-orca-figures-${name}-`));
    const browser = await openBrowser(name, profile, site.url);
    const toOrca = [];
    const toLive = [];
    const menu = [];
    try {
        let loaded = 0;  // the page's posts from its latest load on
        for (let i = 0; i < STARTS; i++) {
            await site.waitForState('ready', { from: loaded });
            await speech.settle(1500, 30000);
            // Orca may have said the button already while reading the page.
            await key('Tab');
            await sleep(1500);
            const probedFrom = site.probed.length;
            const start = await hear('Return', FIRST_WORDS, 30000);
            toOrca.push(start.t * 1000 - start.pressed);
            const live = site.probed.slice(probedFrom).find((p) => p.live !== undefined && FIRST_WORDS.test(p.live));
            if (live) toLive.push(live.t - start.pressed);
            if (i === 0) {
                // From the calibration to the menu, then the menu keys.
                await speech.settle(1000, 30000);
                if (!/^Menú/.test(start.text)) await hear('Escape', /Menú principal\. /);
                await speech.settle(1000, 30000);
                for (let k = 0; k < MENU_KEYS; k++) {
                    const entry = await hear('Down', /^[A-ZÁÉÍÓÚ¡¿]/);
                    menu.push(entry.t * 1000 - entry.pressed);
                    await sleep(400);
                }
            }
            loaded = site.probed.length;
            await key('F5');
        }
    } finally {
        await browser.close();
        await site.close();
        await rm(profile, { recursive: true, force: true });
    }
    return { toOrca, toLive, menu };
}

const rows = [];
for (const name of BROWSERS) {
    const r = await measure(name);
    rows.push(
        `| ${name} | ${median(r.toLive).toFixed(0)} | ${median(r.toOrca).toFixed(0)} | ${median(r.menu).toFixed(0)} | ` +
            `${r.toOrca.length}/${r.toLive.length}/${r.menu.length} |`,
    );
    console.log(name, JSON.stringify(r));
}
console.log(`load average (1, 5, 15 min): ${loadavg().map((x) => x.toFixed(2)).join(', ')}`);
console.log('| browser | Empezar to first live-region node (ms) | Empezar to Orca\'s first words (ms) | menu key to Orca\'s entry (ms) | samples |');
console.log('|---|---|---|---|---|');
for (const row of rows) console.log(row);
