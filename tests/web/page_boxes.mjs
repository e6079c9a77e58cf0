// Element boxes of a page for the screenshot checks: every visible control
// inside the viewport (`off` lists those that are not), and the given
// elements (`placed`) inside it, above the on-screen keyboard's floor and
// clear of the key bar where it is on top (the graph may reach under the bar).

export async function pageBoxes(tab, selectors) {
  // The screen is the size the test gave: a phone's browser widens its
  // viewport (innerWidth) to a page wider than the screen, zooming it out.
  const screen = tab.viewportSize();
  return tab.evaluate(([sels, screen]) => {
    const vw = Math.min(innerWidth, screen?.width ?? innerWidth);
    const vv = window.visualViewport;
    const vh = Math.min(innerHeight, screen?.height ?? innerHeight, vv ? vv.offsetTop + vv.height : innerHeight);
    const box = (e) => e.getBoundingClientRect();
    const shown = (e) => {
      const b = box(e);
      const s = getComputedStyle(e);
      return b.width > 0 && b.height > 0 && s.visibility !== 'hidden' && !e.closest('.hidden');
    };
    const inside = (b) => b.left >= -1 && b.top >= -1 && b.right <= vw + 1 && b.bottom <= vh + 1;
    // the key bar counts where it is on top: a phone's Chat reaches down over it
    const bar = document.querySelector('.keybar');
    const onTop = (e) => {
      const b = box(e);
      const at = document.elementFromPoint(b.left + b.width / 2, b.top + Math.min(4, b.height / 2));
      return !!at && e.contains(at);
    };
    const barTop = bar && shown(bar) && onTop(bar) ? box(bar).top : Infinity;
    const off = [];
    // controls in scrolling rows (the key bar, the tab strip, a sheet) may scroll out of view
    for (const e of document.querySelectorAll('button, a, input, select')) {
      if (!shown(e) || e.closest('.keyrow, .sheet, .graph-stage, .tab-strip, .xterm')) continue;
      if (!inside(box(e))) off.push(`${e.tagName} ${e.className} ${e.textContent?.slice(0, 20)}`);
    }
    const placed = {};
    for (const s of sels) {
      const e = document.querySelector(s);
      if (!e || !shown(e)) {
        placed[s] = 'missing';
        continue;
      }
      const b = box(e);
      placed[s] = inside(b) && (s.includes('graph') || s === '.keybar' || b.bottom <= barTop + 1) ? 'ok' : `at ${JSON.stringify(b)} bar ${barTop} viewport ${vw}x${vh}`;
    }
    return { off, placed };
  }, [selectors, screen]);
}

// Checks through `check` that no control is off screen and that each of the
// selectors' boxes lies inside the viewport, clear of the key bar.
export async function checkBoxes(check, tab, what, selectors) {
  const r = await pageBoxes(tab, selectors);
  await check(`${what}: no control off screen`, r.off.length === 0, r.off.join('; '));
  for (const [s, v] of Object.entries(r.placed)) await check(`${what}: ${s} inside the viewport and clear of the key bar`, v === 'ok', v);
}
