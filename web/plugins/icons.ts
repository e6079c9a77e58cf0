// Draws the app icon (a prompt chevron and cursor on the theme colour) as the
// 180 and 512 pixel PNGs the manifest and the home screen use.

import type { Plugin } from 'vite';
import { encodePNG } from './png.ts';

const BG: [number, number, number] = [0x0b, 0x0d, 0x12];
const FG: [number, number, number] = [0x7a, 0xa2, 0xf7];

// Whether a point of the unit square lies on the glyph: a ">" chevron and an
// underscore cursor, kept inside the maskable safe zone (the middle 80 %).
function onGlyph(u: number, v: number): boolean {
  const stroke = 0.055;
  // chevron arms from (0.28, 0.32) to (0.48, 0.5) and back to (0.28, 0.68)
  const dist = (px: number, py: number, ax: number, ay: number, bx: number, by: number) => {
    const dx = bx - ax;
    const dy = by - ay;
    const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
  };
  if (dist(u, v, 0.28, 0.32, 0.48, 0.5) < stroke || dist(u, v, 0.48, 0.5, 0.28, 0.68) < stroke) return true;
  return u > 0.52 && u < 0.74 && v > 0.62 && v < 0.68;
}

export function drawIcon(size: number): Buffer {
  return encodePNG(size, (x, y) => {
    // 3 × 3 samples per pixel for smooth edges
    let hits = 0;
    for (let i = 0; i < 3; i++)
      for (let j = 0; j < 3; j++) if (onGlyph((x + (i + 0.5) / 3) / size, (y + (j + 0.5) / 3) / size)) hits++;
    const a = hits / 9;
    const mix = (k: number) => Math.round(BG[k] * (1 - a) + FG[k] * a);
    return [mix(0), mix(1), mix(2), 255];
  });
}

export function appIcons(): Plugin {
  return {
    name: 'quorvel-app-icons',
    generateBundle() {
      for (const size of [180, 512]) {
        this.emitFile({ type: 'asset', fileName: `icon-${size}.png`, source: drawIcon(size) });
      }
    },
  };
}
