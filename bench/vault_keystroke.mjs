// The vault page's benchmarks' measure of a search keystroke: from the key
// typed into the search field to the first moment after the next frame is
// painted once its results are drawn (a message, which comes before the
// page's idle work).

export function timeKeystroke(page, key) {
  return page.evaluate(
    (k) =>
      new Promise((done) => {
        const input = document.querySelector('.search-input');
        const box = document.querySelector('#left-body');
        const t0 = performance.now();
        const seen = new MutationObserver(() => {
          seen.disconnect();
          requestAnimationFrame(() => {
            const c = new MessageChannel();
            c.port1.onmessage = () => done(performance.now() - t0);
            c.port2.postMessage(0);
          });
        });
        seen.observe(box, { childList: true, subtree: true });
        input.value += k;
        input.dispatchEvent(new Event('input'));
      }),
    key,
  );
}

// The part of the last keystroke's time that went to the share's search
// answer (the request sent to its last byte in), the rest being the page's.
export function lastSearchWait(page) {
  return page.evaluate(() => {
    const asked = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === '/api/docs/vault/search');
    const last = asked[asked.length - 1];
    return last ? last.responseEnd - last.startTime : NaN;
  });
}
