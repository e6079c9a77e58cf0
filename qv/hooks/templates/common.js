// How long one hook may take before the next goes anyway, and how long the
// end of a session is waited for.
const GIVE_UP_MS = 3000;
const END_WAIT_MS = 1500;
const CLIP_CHARS = 4000;

// The first n characters of a text, and whether there were more.
function firstChars(text, n) {
  let out = "";
  let count = 0;
  for (const ch of text) {
    if (count === n) return [out, true];
    out += ch;
    count++;
  }
  return [out, false];
}

function cut(text, n) {
  return firstChars(String(text ?? ""), n)[0];
}

// A tool's input as it is sent: itself while its JSON is short, else the
// start of that JSON as a description; nothing stays nothing.
function clip(input) {
  if (input === undefined) return undefined;
  let text;
  try {
    text = JSON.stringify(input);
  } catch {
    return {};
  }
  if (text === undefined) return {};
  if (text.length <= CLIP_CHARS) return input;
  const [head, more] = firstChars(text, CLIP_CHARS);
  return more ? { description: head } : input;
}

function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// One run of `qv hook`: the event goes to its standard input, never its
// command line, where every user of the machine could read it. The run is
// over when qv exits, cannot start, or has taken GIVE_UP_MS.
function runHook(payload) {
  return new Promise((resolve) => {
    let timer;
    const finish = () => {
      clearTimeout(timer);
      resolve();
    };
    timer = setTimeout(finish, GIVE_UP_MS);
    timer.unref();
    let child;
    try {
      child = spawn(QV_COMMAND, ["hook", AGENT], {
        stdio: ["pipe", "ignore", "ignore"],
        detached: true,
        windowsHide: true,
      });
    } catch {
      finish();
      return;
    }
    child.on("error", finish);
    child.on("exit", finish);
    child.stdin.on("error", () => {});
    child.stdin.end(payload);
    child.unref();
  });
}

// Hooks run one at a time, in the order sent.
let chain = Promise.resolve();

function send(event, sessionId, cwd, extra) {
  let payload;
  try {
    payload = JSON.stringify({
      hook_event_name: event,
      session_id: typeof sessionId === "string" ? sessionId : "",
      cwd,
      ...(extra || {}),
    });
  } catch {
    return chain;
  }
  chain = chain.then(() => runHook(payload));
  return chain;
}
