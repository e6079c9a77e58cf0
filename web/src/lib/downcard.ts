// Texts of the card shown when the terminal cannot connect; the no-pty
// card's own figures are nopty.ts, which comes as it shows.

import type { DownReason } from './reconnect';

export const DOWN_TEXT: Record<DownReason, string> = {
  network: 'This device is offline. The terminal reconnects when the network is back.',
  machine:
    'Cannot reach this machine. It may be offline or asleep, or qv may have stopped on it. Your machines list shows which.',
  terminal:
    'qv is running on this machine, but this terminal did not connect. The session may have ended, or tmux may be restarting.',
  'signed-out':
    'This machine was taken off your account, so it signed out and stopped sharing. Whatever was running on it is still running. To share it again, run qv login and then qv on the machine itself.',
  stopped:
    'qv was stopped on this machine (qv exit), so this page is no longer connected. Your sessions are still there. To share them again, run qv on the machine and open its new link.',
  'no-pty':
    'This machine has no terminals left to open: every pseudo-terminal (pty) on it is taken. Your sessions are still there. Close terminal windows or programs on the machine you no longer need, or restart it, then try again.',
};
