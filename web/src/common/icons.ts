// The pages' icons, drawn as inline SVG from the bundle: a symbol or emoji
// character would need a font the machine may lack, and shows as an empty
// box there. Each is a few strokes on a 16 × 16 grid in the text's colour.

const SVG = 'http://www.w3.org/2000/svg';

const PATHS = {
  menu: ['M2.5 4h11', 'M2.5 8h11', 'M2.5 12h11'],
  link: ['M6.5 9.5l3-3', 'M7.2 4.8l1.3-1.3a2.5 2.5 0 0 1 3.5 3.5l-1.3 1.3', 'M8.8 11.2l-1.3 1.3a2.5 2.5 0 0 1-3.5-3.5l1.3-1.3'],
  settings: [
    'M8 3.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9z',
    'M8 6.25a1.75 1.75 0 1 0 0 3.5a1.75 1.75 0 1 0 0-3.5z',
    'M8 1.5v2', 'M8 12.5v2', 'M1.5 8h2', 'M12.5 8h2',
    'M3.4 3.4l1.4 1.4', 'M11.2 11.2l1.4 1.4', 'M3.4 12.6l1.4-1.4', 'M11.2 4.8l1.4-1.4',
  ],
  edit: ['M10.5 2.5l3 3L6 13H3v-3z', 'M9 4l3 3'],
  changes: ['M8 2.5v6', 'M5 5.5h6', 'M5 12.5h6'],
  chat: ['M2.5 3.5h11v7H7l-3 2.5v-2.5H2.5z'],
  document: ['M4 1.5h5l3 3v10H4z', 'M9 1.5v3h3', 'M6 8h4', 'M6 10.5h4'],
  bottom: ['M8 2.5v8', 'M4.5 7l3.5 3.5L11.5 7', 'M3.5 13.5h9'],
  agents: ['M8 2l6 6-6 6-6-6z'],
  update: ['M13 8a5 5 0 1 1-1.5-3.5', 'M13 2.5v3h-3'],
  keys: ['M1.5 4.5h13v7h-13z', 'M4 7h.5', 'M7.75 7h.5', 'M11.5 7h.5', 'M5 9.5h6'],
  person: ['M8 2.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z', 'M3 14c0-3 2.2-5 5-5s5 2 5 5'],
} as const;

export type IconName = keyof typeof PATHS;

export const ICON_NAMES = Object.keys(PATHS) as IconName[];

export function icon(name: IconName): SVGSVGElement {
  const s = document.createElementNS(SVG, 'svg');
  s.setAttribute('viewBox', '0 0 16 16');
  s.setAttribute('class', `icon icon-${name}`);
  s.setAttribute('aria-hidden', 'true');
  s.setAttribute('focusable', 'false');
  for (const d of PATHS[name]) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    s.append(p);
  }
  return s;
}

// The icon that stands for a leading glyph of a control's text ("◇ Agents"),
// or null: the texts keep their glyphs, the page draws these instead.
const GLYPHS: Record<string, IconName> = {
  '☰': 'menu',
  '🔗': 'link',
  '⚙': 'settings',
  '✎': 'edit',
  '±': 'changes',
  '💬': 'chat',
  '📄': 'document',
  '⤓': 'bottom',
  '◇': 'agents',
  '⟳': 'update',
  '⌨': 'keys',
};

export function glyphIcon(glyph: string): IconName | null {
  return GLYPHS[glyph] ?? null;
}
