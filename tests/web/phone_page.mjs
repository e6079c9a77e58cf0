// What the phone's browser tests share: Debian's chromium, a sign-in through
// the token form, a control's text, screenshots when QV_SHOTS names a folder,
// and the flashes a page shows.

import { createRequire } from 'node:module';
import { join } from 'node:path';

const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A new tab of the context signed in at the share through the form, on `path`.
export async function signIn(ctx, port, token, path) {
  const tab = await ctx.newPage();
  await tab.goto(`http://127.0.0.1:${port}${path}`);
  await tab.fill('input[name="token"]', token);
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  return tab;
}

export const text = async (tab, sel) => ((await tab.textContent(sel).catch(() => '')) ?? '').trim();

export async function shot(tab, name) {
  if (process.env.QV_SHOTS) await tab.screenshot({ path: join(process.env.QV_SHOTS, `${name}.png`) });
}

// The texts the page flashes from now on, in order.
export async function flashes(tab) {
  const seen = [];
  await tab.exposeFunction('qvFlash', (t) => seen.push(t));
  await tab.evaluate(() => {
    const f = document.querySelector('.flash');
    if (f) new MutationObserver(() => window.qvFlash(f.textContent ?? '')).observe(f, { childList: true, characterData: true, subtree: true });
  });
  return seen;
}
