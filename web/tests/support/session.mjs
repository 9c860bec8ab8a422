// One static server and one Chromium for a test file, closed after it.
import { after, before } from 'node:test';

import { launch } from './browser.mjs';
import { serveSite } from './site.mjs';

export function useBrowser() {
    const session = {};
    before(async () => {
        session.site = await serveSite();
        session.chrome = await launch();
        session.browser = session.chrome.browser;
        session.url = session.site.url;
    });
    after(async () => {
        await session.chrome?.close();
        await session.site?.close();
    });
    return session;
}
