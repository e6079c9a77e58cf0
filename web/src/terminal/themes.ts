// The terminal's palette and font for the settings; the themes themselves are
// in lib/themes.

import type { ITheme } from '@xterm/xterm';
import type { TerminalSettings } from '../lib/settings';
import { palette, shownTheme } from '../lib/themes';

export { fontStack } from '../lib/themes';

export function themeFor(s: TerminalSettings, prefersLight: boolean): ITheme {
  return palette(shownTheme(s, prefersLight)) as ITheme;
}
