// A stand-in for a program that tracks the mouse (as an editor or a coding
// agent's screen does): it turns on button tracking with SGR reports, writes
// every byte it reads as JSON lines to the file named by its argument, and
// ends on "q" or after a minute, turning tracking off again.
//
//   node tests/web/mouse_standin.mjs <file> [legacy]

import { appendFileSync, writeFileSync } from 'node:fs';

const file = process.argv[2];
const sgr = process.argv[3] !== 'legacy';
writeFileSync(file, '');
const on = '\x1b[?1000h' + (sgr ? '\x1b[?1006h' : '');
const off = (sgr ? '\x1b[?1006l' : '') + '\x1b[?1000l';
process.stdin.setRawMode(true);
process.stdout.write(on + 'TRACKING\r\n');
const end = () => {
  process.stdout.write(off + 'STOPPED\r\n');
  process.exit(0);
};
process.stdin.on('data', (d) => {
  const text = d.toString('latin1');
  appendFileSync(file, JSON.stringify(text) + '\n');
  if (text === 'q') end();
});
setTimeout(end, 60000);
