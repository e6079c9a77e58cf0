// A stand-in for a coding agent's input box: it reads the terminal raw and
// prints every chunk it gets as a line "KEYS <JSON text> +<ms since the
// chunk before>", so the test reads the keys back from the pane's history.
// Ends on Ctrl-D or after two minutes.
//
//   node tests/web/keys_standin.mjs

process.stdin.setRawMode(true);
process.stdout.write('READY\r\n');
let last = 0;
process.stdin.on('data', (d) => {
  const now = performance.now();
  const text = d.toString('utf8');
  process.stdout.write(`KEYS ${JSON.stringify(text)} +${last ? Math.round(now - last) : 0}\r\n`);
  last = now;
  if (text === '\x04') process.exit(0);
});
setTimeout(() => process.exit(0), 120000);
