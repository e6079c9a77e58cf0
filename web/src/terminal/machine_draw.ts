// The machine views' SVG drawing: the spark line and the metrics charts.
// Fetched with the first sample on a page without the desk (whose status bar
// reads the figures in words), else with the machine sheets.

import { el } from '../common/dom';

const SVG = 'http://www.w3.org/2000/svg';

export function svg(tag: string, attrs: Record<string, string | number>): SVGElement {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

// A line over the values (null gaps dropped) in a w × h box on the scale max.
export function line(values: (number | null | undefined)[], max: number, w: number, h: number, cls: string, filled = false): SVGElement {
  const n = values.length;
  const pts: string[] = [];
  values.forEach((v, i) => {
    if (typeof v !== 'number' || !(max > 0)) return;
    const x = n > 1 ? (i / (n - 1)) * w : w;
    const y = h - Math.min(1, Math.max(0, v / max)) * h;
    pts.push(`${x.toFixed(1)},${y.toFixed(1)}`);
  });
  if (filled && pts.length) pts.push(`${w},${h}`, `0,${h}`);
  return svg(filled ? 'polygon' : 'polyline', { points: pts.join(' '), class: cls });
}

// The head's spark line of the memory in use, with "!" after it when
// memory runs short.
export function sparkLine(spark: HTMLElement, used: (number | null | undefined)[], total: number, warn: boolean): void {
  const box = svg('svg', { viewBox: '0 0 48 14', width: 48, height: 14, class: 'spark-line' });
  box.append(line(used, total, 48, 14, 'fill', true));
  spark.replaceChildren(box, warn ? el('span', { class: 'spark-warn', text: '!' }) : '');
}
