// qv-hook.js: written by `qv hooks install` (quorvel terminal), removed by
// `qv hooks uninstall`. It tells qv when opencode's turns start and end, so
// that qv can show this pane working or idle and orchestration can use it
// as a worker. It only watches: it prints nothing, answers nothing and
// changes nothing in opencode. `qv hooks status` calls an edited copy
// changed, and `qv hooks install` writes it again. qv runs as a child that
// inherits TMUX_PANE, which is how qv knows the pane.
import { spawn } from "node:child_process";

const QV_HOOK_VERSION = __VERSION__;
const QV_COMMAND = __COMMAND__;
const AGENT = "opencode";

// @@COMMON@@

export const QvHook = async ({ directory } = {}) => {
  const cwd = typeof directory === "string" && directory ? directory : process.cwd();
  const children = new Set(); // subagents' sessions: their turns are their parent's
  const busy = new Set(); // sessions whose turn was announced and has not ended
  const start = (id) => {
    const was = busy.has(id);
    busy.add(id);
    return !was;
  };
  const root = (id) => typeof id === "string" && id !== "" && !children.has(id);
  const sendFor = (event, id, extra) => send(event, id, cwd, extra);

  return {
    "chat.message": async (input) => {
      const id = input?.sessionID;
      if (!root(id)) return;
      busy.add(id);
      sendFor("UserPromptSubmit", id);
    },
    "tool.execute.before": async (input, output) => {
      const id = input?.sessionID;
      if (!root(id)) return;
      start(id);
      sendFor("PreToolUse", id, { tool_name: input?.tool, tool_input: clip(output?.args) });
    },
    "tool.execute.after": async (input) => {
      const id = input?.sessionID;
      if (!root(id)) return;
      sendFor("PostToolUse", id, { tool_name: input?.tool });
    },
    event: async ({ event } = {}) => {
      const p = event?.properties || {};
      switch (event?.type) {
        case "session.created": {
          const info = p.info || {};
          const id = info.id || p.sessionID;
          if (info.parentID) {
            if (id) children.add(id);
            return;
          }
          sendFor("SessionStart", id);
          return;
        }
        case "session.deleted": {
          const id = p.info?.id ?? p.sessionID;
          children.delete(id);
          busy.delete(id);
          return;
        }
        case "session.status": {
          const id = p.sessionID;
          // A turn that began without a prompt.
          if (p.status?.type === "busy" && root(id) && start(id)) sendFor("PreToolUse", id);
          return;
        }
        case "session.idle": {
          const id = p.sessionID;
          if (root(id) && busy.delete(id)) sendFor("Stop", id);
          return;
        }
        case "session.error": {
          const id = p.sessionID;
          if (!root(id) || !busy.delete(id)) return;
          const error = p.error || {};
          if (error.name === "MessageAbortedError") {
            sendFor("Interrupt", id);
          } else {
            sendFor("StopFailure", id, {
              error: cut(error.data?.message || error.message || error.name, 500),
              error_type: error.name,
            });
          }
          return;
        }
        case "permission.asked":
          sendFor("PermissionRequest", p.sessionID, {
            tool_name: p.permission,
            tool_input: clip(p.metadata),
          });
          return;
      }
    },
    // opencode is closing: what is queued goes first, the end last.
    dispose: async () => {
      await within(sendFor("SessionEnd", ""), END_WAIT_MS);
    },
  };
};
