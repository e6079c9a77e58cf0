// Text that the page types into a pane as keystrokes (a message without the
// chat's send route, a Compose prompt, a document or text file put into the
// terminal). An ESC, a Ctrl-C or the end of a bracketed paste inside such a
// text would drive the program in the pane, so every C0 control but tab and
// the line ends, DEL and every C1 control are dropped first.

// Keeps tab, LF and CR; drops the rest of C0 (U+0000–U+001F), DEL (U+007F)
// and C1 (U+0080–U+009F).
const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

export function keysText(text: string): string {
  return text.replace(CONTROLS, '');
}

// The keys of a prompt of several lines: CR LF read as LF, trailing empty
// lines dropped, the lines cleaned and joined with ESC CR (a new line in the
// agent's input box without sending). The caller sends `enter` (CR) a moment
// later, once the agent has taken the text.
export const LINE_BREAK = '\x1b\r';
export const ENTER = '\r';
export const ENTER_DELAY_MS = 120;

export function promptKeys(text: string): string {
  const lines = keysText(text.replace(/\r\n/g, '\n')).split(/[\r\n]/);
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.join(LINE_BREAK);
}
