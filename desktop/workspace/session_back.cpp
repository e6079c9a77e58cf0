/*
 * Judges each list against what the earlier ones left in `seen`.
 */
#include "desktop/workspace/session_back.h"

namespace desktop::workspace {

bool session_set_up_again(SessionSeen& seen, bool ended, const records::SessionInfo* listed) {
  if (!listed) {
    if (ended) seen.gone = true;
    return false;
  }
  // Decided before `seen` takes this list's values: afterwards the times would be equal and `gone`
  // false.
  bool anew = ended && (seen.gone || (seen.created && *seen.created != listed->created));
  seen.created = listed->created;
  seen.gone = false;
  return anew;
}

}  // namespace desktop::workspace
