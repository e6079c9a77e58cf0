// Project files through the local qv (run_qv_command): the check that qv has
// the project verbs, the save, show
// and open tasks and the reading of their answers, and the small rules the
// window's project flows share (file names, the projects folder, the
// --map arguments). The desktop program never reads a project file itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/core/local/orch_history.h"
#include "desktop/core/local/qv_command.h"
#include "desktop/records/project.h"

namespace desktop::core {

// The qv to run for project files, or why there is none ("qv was not found
// on this machine", "qv {} has no project files: update qv").
boost::asio::awaitable<base::Result<QvProgram>> check_project_support();
// The same with the qv to ask already chosen (none: not found).
boost::asio::awaitable<base::Result<QvProgram>> check_project_support_of(
    std::optional<QvProgram> qv);

// A project command's answer: its record, the folders qv lacks, or a line
// saying what went wrong.
struct MissingFolders {
  std::vector<records::MissingDir> dirs;
};
struct ProjectFailed {
  std::string text;
};
template <class T>
using ProjectReply = std::variant<T, MissingFolders, ProjectFailed>;

// The first non-blank line of the bytes, trimmed; none when all are blank.
std::optional<std::string> first_text_line(std::string_view bytes);

template <class T>
ProjectReply<T> read_project_reply(std::string_view out, std::string_view err, int code);
extern template ProjectReply<records::ProjectSaved> read_project_reply(std::string_view,
                                                                       std::string_view, int);
extern template ProjectReply<records::ProjectShown> read_project_reply(std::string_view,
                                                                       std::string_view, int);
extern template ProjectReply<records::ProjectOpened> read_project_reply(std::string_view,
                                                                        std::string_view, int);

using FolderPairs = std::vector<std::pair<std::string, std::string>>;

// The command lines after the qv path, and their limits.
std::vector<std::string> project_save_args(const std::string& run, const std::string& file,
                                           bool archive, bool conversations);
std::chrono::seconds project_save_limit(bool conversations);
std::vector<std::string> project_show_args(const std::string& file);
std::vector<std::string> project_open_args(const std::string& file, const FolderPairs& pairs);
// "--map", "<from>=<to>" for each pair, in order.
void push_map_args(std::vector<std::string>& args, const FolderPairs& pairs);

boost::asio::awaitable<ProjectReply<records::ProjectSaved>> project_save_task(
    QvProgram qv, std::string run, std::string file, bool archive, bool conversations);
boost::asio::awaitable<ProjectReply<records::ProjectShown>> project_show_task(QvProgram qv,
                                                                              std::string file);
boost::asio::awaitable<ProjectReply<records::ProjectOpened>> project_open_task(QvProgram qv,
                                                                               std::string file,
                                                                               FolderPairs pairs);

// A run's label made a file name every file system takes, ".quorvel"
// added: separators (controls, " * / : < > ? \ |) become one "-" a run,
// spaces, dots and "-" trimmed at the ends, at most 80 characters. Nothing
// left: the fallback, cleaned the same way (a run id never leads out of
// the folder), else "project".
std::string slugify(std::string_view name, std::string_view fallback);

// The folder joined with the name, or, when that is taken, with "<stem>
// 2<.ext>", " 3", ...: the first the file system knows nothing of.
std::string free_file_path(const std::string& folder, const std::string& name);

// The path's last part as text (invalid UTF-8 replaced); empty when none.
std::string path_file_name(std::string_view path);
// Whether the last part's extension is exactly "quorvel" (".quorvel" alone
// has none).
bool is_project_file(std::string_view path);

// Where project files go by default: the projectDir setting when it names
// a folder, else the Documents folder, else the home folder, else empty.
std::string projects_folder(const std::string& project_dir);
// The folder of a chosen file when it is one; none otherwise.
std::optional<std::string> project_folder_of(std::string_view file);

}  // namespace desktop::core
