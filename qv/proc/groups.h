// Binding children to the share. Each contained child leads a process group
// of its own (it joined it when started); the share ends those groups when it
// ends. The tunnel's group is kept apart so that a successor share can adopt
// it and keep the tunnel running across a hand-over.
#pragma once

#include "base/error.h"
#include "base/spawn.h"

namespace qv::proc {

// Remembers a started child's group to end with the share; false when the
// group is not there.
bool Contain(int pid);

// Remembers the tunnel child's group, apart from the others; falls back to
// Contain when it cannot.
void ContainTunnel(int pid);

// Makes the tunnel group available to a successor: answers its id (0 when
// there is no tunnel or pid is not above 0) and leaves it running when this
// share ends.
int ShareTunnelJob(int pid);

// Adopts a tunnel group received from a predecessor; a value that names no
// live group led by its own leader changes nothing.
void UseTunnelJob(int value);

// Whether this share ends the tunnel group when it ends: a successor that
// has adopted the group leaves it to the process that handed it over until
// it serves, so that a successor that fails does not take the tunnel with it.
void LendTunnelJob(bool lent);

// The tunnel group currently held (0 when none).
int TunnelJob();

// Ends every contained group, and the tunnel's unless it was handed over:
// SIGTERM, up to `grace_ms` for them to go, then SIGKILL.
void EndContained(int grace_ms = 1000);

// Blocks until the contained child has exited, without reaping it: until
// Reap its pid, and so its group id, cannot name another process.
void AwaitExit(int pid);

// Ends what is left of the exited child's group (its id is still the
// child's), reaps the child and forgets the group, so that no later ending
// signals a number the system may have handed to someone else. Answers the
// raw wait status, or -1.
int Reap(int pid);

// Drops a group from those the share ends (and from the tunnel's place).
void Forget(int pgid);

// Binds a child's life to this process where there are no job objects.
void GuardChild(base::SpawnOptions& child);

// "no free pty" (of kind Exhausted) when every pseudo terminal of the machine
// is taken.
base::Status PtyFree();

}  // namespace qv::proc
