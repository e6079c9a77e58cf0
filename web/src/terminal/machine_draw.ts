// The machine views' SVG drawing: the spark line and the metrics charts.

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
