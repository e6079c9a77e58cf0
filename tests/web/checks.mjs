// What every browser test script uses: its pauses, its waits and its checks.

import { rmSync } from 'node:fs';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits are three times what a quiet machine needs: on a loaded one (the
// whole suite at once on two cores) the share and the page answer late, and
// a wait that holds ends early.
export async function until(fn, ms = 10000) {
  for (const end = Date.now() + 3 * ms; Date.now() < end; await sleep(50)) {
    const v = await fn();
    if (v) return v;
  }
  return null;
}

// A check prints its line and answers whether it held; a failed one joins
// `failures` and leaves a screenshot of the page in front (`page()`) in `dir`.
// A detail that reads the page is given as a function: it runs only on a
// failure, since a read of an element a passing case lacks waits out its
// timeout.
export function checker(failures, dir, page) {
  let shots = 0;
  return async function check(what, ok, detail = '') {
    if (!ok && typeof detail === 'function') detail = await Promise.resolve().then(detail).catch((e) => `(no detail: ${e})`);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ` ${detail}`}`);
    if (ok) return true;
    failures.push(what);
    const p = page();
    if (p && !p.isClosed()) {
      const path = join(dir, `failure-${++shots}.png`);
      await p.screenshot({ path }).then(() => console.log(`     screenshot: ${path}`), () => {});
    }
    return false;
  };
}

// Ends a browser test. After a failed check it names the folder that keeps
// the share's log and the screenshots and shows the log's last lines; after
// none it removes the folder, unless QV_KEEP_SHOTS asks to keep it.
export function finish(failures, tmp, share, code = 0) {
  if (failures.length) {
    console.log(`${failures.length} failed; the share's log and screenshots are in ${tmp}`);
    console.log(share.log().split('\n').slice(-40).join('\n'));
    process.exit(1);
  }
  if (process.env.QV_KEEP_SHOTS) console.log(`screenshots kept in ${tmp}`);
  else rmSync(tmp, { recursive: true, force: true });
  process.exit(code);
}
