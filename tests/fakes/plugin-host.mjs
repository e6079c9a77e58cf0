// A stand-in for the agents that load qv-hook.js: opencode (its plug-in
// function and its hooks) and pi (its extension function and pi.on).
//   node plugin-host.mjs <opencode|pi> <module file> <steps.json>
// The steps, in order:
//   {"call": "<hook>", "args": [...]}   opencode: a named hook, awaited
//   {"event": {...}}                    opencode: the event hook, awaited
//   {"dispose": true}                   opencode: closing, awaited
//   {"on": "<name>", "event": {...}, "ctx": {"cwd": "...", "session": "..."}}
//                                       pi: every handler of the event, awaited
//   {"sleep": <ms>}
//   {"until": <n>}                      until $QV_RECORD holds n lines (20 s at most)
// It prints "step <n> took <ms>" for each step, then "done".
import { readFileSync } from "node:fs";

const [agent, file, stepsFile] = process.argv.slice(2);
const text = readFileSync(file, "utf8");
// The module as the agents load it: an ES module of its own.
const mod = await import("data:text/javascript;base64," + Buffer.from(text).toString("base64"));
const steps = JSON.parse(readFileSync(stepsFile, "utf8"));

const handlers = new Map();
let hooks = {};
if (agent === "opencode") {
  hooks = await mod.QvHook({ directory: "/work/project", project: {}, client: {}, worktree: "/work" });
} else {
  mod.default({
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    },
  });
}

const ctxOf = (c = {}) => ({
  cwd: c.cwd ?? "/work/pi",
  sessionManager: {
    getSessionId() {
      if (c.session === null) throw new Error("no session");
      return c.session ?? "pi-session";
    },
  },
});

for (const [n, step] of steps.entries()) {
  const began = Date.now();
  if (step.call) await hooks[step.call](...(step.args ?? []));
  else if (step.on) for (const h of handlers.get(step.on) ?? []) await h(step.event ?? {}, ctxOf(step.ctx));
  else if (step.event) await hooks.event({ event: step.event });
  else if (step.dispose) await hooks.dispose();
  else if (step.sleep) await new Promise((r) => setTimeout(r, step.sleep));
  else if (step.until) {
    const lines = () => {
      try {
        return readFileSync(process.env.QV_RECORD, "utf8").split("\n").filter(Boolean).length;
      } catch {
        return 0;
      }
    };
    for (const end = Date.now() + 20000; lines() < step.until && Date.now() < end; )
      await new Promise((r) => setTimeout(r, 50));
  }
  console.log(`step ${n} took ${Date.now() - began}`);
}
console.log("done");
