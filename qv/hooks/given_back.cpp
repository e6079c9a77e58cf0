#include "qv/hooks/given_back.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/fs.h"
#include "qv/hooks/settings.h"

namespace qv::hooks {

namespace {

bool onlySpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether the name is one of the file's backups beside it.
bool backupOf(const std::string& file, const std::string& name) {
  const std::string head = file + ".qv-backup-";
  return name.starts_with(head) && name.size() > head.size() &&
         name.find('/', head.size()) == std::string::npos;
}

}  // namespace

void NoteInstall(MadeIn& made, const MadeIn* before, bool existed, const Result& wrote) {
  if (before) {
    made.Absent = before->Absent;
    made.Backups = before->Backups;
  } else {
    made.Absent = !existed;
  }
  // The first install's backup is the file as it found it; one without
  // (nothing to change, or no file) leaves what it found unknown unless
  // the file was absent.
  const bool known = made.Absent || !made.Backups.empty();
  if (!wrote.Backup.empty() && (known || !before) &&
      std::find(made.Backups.begin(), made.Backups.end(), wrote.Backup) == made.Backups.end())
    made.Backups.push_back(wrote.Backup);
}

std::optional<std::pair<Result, base::Status>> GiveBack(const std::string& file, const Object& doc,
                                                        const std::optional<std::string>& raw,
                                                        const MadeIn& record) {
  // What the first install found: no file, or its backup's text.
  std::optional<std::string> found;
  if (!record.Absent) {
    if (record.Backups.empty() || !backupOf(file, record.Backups.front())) return std::nullopt;
    auto text = base::read_file(record.Backups.front());
    if (!text) return std::nullopt;
    found = std::move(*text);
  }
  std::optional<std::string> text;  // none: the file goes
  if (doc.members.empty() && (!found || onlySpace(*found))) {
    text = found;
  } else {
    auto now = settingsText(doc, raw);
    text = now ? now : raw;
    if (!found || text != found) return std::nullopt;
  }
  Result r;
  r.File = file;
  base::Status st;
  if (!text) {
    if (raw) {
      r.Changed = true;
      if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::pair{r, base::Status(base::fail(base::sys_error(errno, "removing " + file)))};
    }
  } else if (text != raw) {
    r.Changed = true;
    st = writeKeepingMode(file, *text);
  }
  if (!st) return std::pair{r, st};
  for (const auto& b : record.Backups)
    if (backupOf(file, b)) (void)::unlink(b.c_str());
  return std::pair{r, st};
}

}  // namespace qv::hooks
