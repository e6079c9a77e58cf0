// A hooks file given back as it was before qv's first install: what that
// install found (no file, or the text its backup holds) and the backups every
// install made since are kept in the file's `MadeIn` record, so that an
// uninstall that leaves the file as it was writes it with no backup and
// takes away those backups, which hold nothing of the user's that the file
// does not hold again.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"
#include "qv/hooks/prefs.h"

namespace qv::hooks {

// Carries into `made` what the first install found (`before`: the record of
// an earlier install, none for the first; `existed`: whether the file was
// there) and the backup this install made (`wrote`).
void NoteInstall(MadeIn& made, const MadeIn* before, bool existed, const Result& wrote);

// When the document (an uninstall's, its entries taken out) is the file as
// the first install found it, byte for byte, or empty where there was no
// file or only white space: gives it back so (the file removed, or written
// with no backup) and removes the record's backups. None otherwise, with
// nothing touched: the caller saves as before.
std::optional<std::pair<Result, base::Status>> GiveBack(const std::string& file, const Object& doc,
                                                        const std::optional<std::string>& raw,
                                                        const MadeIn& record);

}  // namespace qv::hooks
