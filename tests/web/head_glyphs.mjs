// The page's own controls in the head, the floating buttons, the jump button
// and the sidebar's foot, each with any character of its text that only a
// symbol or emoji font draws (an empty box where no such font is installed).
// The pages draw such icons as inline SVG: the list is empty.

export function fontGlyphs(tab) {
  return tab.evaluate(() => {
    const FONT_ONLY = /\p{Extended_Pictographic}|[^\u0000-\u00ff\p{L}\p{N}\p{P}\p{Z}]/u;
    const found = [];
    const controls = document.querySelectorAll('header.top button, header.top .status, .tab-strip button, .floating button, button.jump, button.keybar-show, .side-foot button');
    for (const b of controls) {
      const text = b.textContent ?? '';
      const bad = [...text].filter((c) => FONT_ONLY.test(c));
      if (bad.length) found.push(`${b.className || b.tagName}: ${JSON.stringify(text)} (${bad.map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase()).join(' ')})`);
    }
    return { found, controls: controls.length };
  });
}
