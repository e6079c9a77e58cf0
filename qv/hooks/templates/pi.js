// qv-hook.js: written by `qv hooks install` (quorvel terminal), removed by
// `qv hooks uninstall`. It tells qv when pi's turns start and end, so that
// qv can show this pane working or idle and orchestration can use it as a
// worker. It only watches: it prints nothing, answers nothing and changes
// nothing in pi. `qv hooks status` calls an edited copy changed, and
// `qv hooks install` writes it again. qv runs as a child that inherits
// TMUX_PANE, which is how qv knows the pane.
import { spawn } from "node:child_process";

const QV_HOOK_VERSION = __VERSION__;
const QV_COMMAND = __COMMAND__;
const AGENT = "pi";

// @@COMMON@@

export default function (pi) {
  let busy = false; // a turn was announced
  let outcome = "completed";
  let failure = "";

  const sessionOf = (ctx) => {
    try {
      const id = ctx?.sessionManager?.getSessionId?.();
      return typeof id === "string" ? id : "";
    } catch {
      return "";
    }
  };
  const cwdOf = (ctx) => (typeof ctx?.cwd === "string" && ctx.cwd ? ctx.cwd : process.cwd());
  const sendFor = (event, ctx, extra) => send(event, sessionOf(ctx), cwdOf(ctx), extra);
  const begin = () => {
    busy = true;
    outcome = "completed";
    failure = "";
  };
  // A turn that began without a prompt.
  const start = (ctx) => {
    if (busy) return;
    begin();
    sendFor("PreToolUse", ctx);
  };
  const lastAssistant = (messages) => {
    if (!Array.isArray(messages)) return undefined;
    for (let i = messages.length - 1; i >= 0; i--)
      if (messages[i]?.role === "assistant") return messages[i];
    return undefined;
  };

  pi.on("session_start", async (_event, ctx) => {
    busy = false;
    sendFor("SessionStart", ctx);
  });
  pi.on("before_agent_start", async (event, ctx) => {
    const m = event?.message;
    if ((m?.type !== "user" && m?.role !== "user") || busy) return;
    begin();
    sendFor("UserPromptSubmit", ctx);
  });
  pi.on("agent_start", async (_event, ctx) => start(ctx));
  pi.on("tool_execution_start", async (event, ctx) => {
    if (event?.parentToolCallId) return; // part of the tool that called it
    start(ctx);
    sendFor("PreToolUse", ctx, { tool_name: event?.toolName, tool_input: clip(event?.args) });
  });
  pi.on("tool_execution_end", async (event, ctx) => {
    if (event?.parentToolCallId) return;
    sendFor("PostToolUse", ctx, { tool_name: event?.toolName });
  });
  pi.on("ui_prompt_start", async (event, ctx) => {
    if (!busy) return;
    sendFor("PermissionRequest", ctx, { tool_name: event?.title || event?.kind || "" });
  });
  pi.on("ui_prompt_end", async (_event, ctx) => {
    if (busy) sendFor("PermissionResult", ctx);
  });
  pi.on("agent_end", async (event) => {
    const last = lastAssistant(event?.messages);
    if (last?.stopReason === "error") failure = cut(last.errorMessage, 500);
  });
  pi.on("agent_before_settle", async (event) => {
    if (event?.outcome) outcome = event.outcome;
  });
  pi.on("agent_settled", async (event, ctx) => {
    if (!busy) return;
    busy = false;
    if (event?.aborted || outcome === "aborted") {
      sendFor("Interrupt", ctx);
    } else if (outcome === "error") {
      sendFor("StopFailure", ctx, { error: failure, error_type: "error" });
    } else {
      sendFor("Stop", ctx);
    }
  });
  // A new, resumed, forked or reloaded session says so itself.
  pi.on("session_shutdown", async (event, ctx) => {
    if (event?.reason !== "quit") return;
    await within(sendFor("SessionEnd", ctx), END_WAIT_MS);
  });
}
