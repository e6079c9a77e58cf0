// The multiplexer guard's reading of a shell command: a rough split into
// simple commands and words, enough to find a kill-server or a pkill of tmux
// and which server it names, without running or fully parsing the shell.
#include <cstdlib>

#include "qv/hookclient/guards.h"

namespace qv::hookclient {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Strips any run of either quote character from both ends, without pairing them; a word made only
// of quotes gives an empty view. The result points into s, so s must outlive it.
std::string_view trimQuotes(std::string_view s) {
  size_t b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of("\"'") - b + 1);
}

bool nameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool nameChar(char c) {
  return nameStart(c) || (c >= '0' && c <= '9');
}

// The end word of the first here-document the line starts:
// <<-?\s*['"]?([A-Za-z_][A-Za-z0-9_]*)['"]? at its leftmost match.
std::optional<std::string> heredocStart(std::string_view line) {
  // Writing i + 1 < size() keeps the bound from wrapping on an empty line, as size() - 1 would.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != '<' || line[i + 1] != '<') continue;
    size_t j = i + 2;
    if (j < line.size() && line[j] == '-') ++j;
    while (j < line.size() &&
           (line[j] == ' ' || line[j] == '\t' || line[j] == '\f' || line[j] == '\r'))
      ++j;
    if (j < line.size() && (line[j] == '\'' || line[j] == '"')) ++j;
    // In x=$((1<<2)) the digit after << cannot start a name, so the shift is passed over and the
    // search goes on along the line.
    if (j >= line.size() || !nameStart(line[j])) continue;
    size_t k = j;
    while (k < line.size() && nameChar(line[k])) ++k;
    return std::string(line.substr(j, k - j));
  }
  return std::nullopt;
}

bool holdsExpansion(std::string_view s) {
  return s.find('$') != std::string_view::npos || s.find('`') != std::string_view::npos;
}

const char* kPkillReason =
    "pkill/killall of tmux stops every tmux server of this user, the one holding all of this "
    "machine's sessions included. Stop a test server by its socket instead: tmux -S <socket> "
    "kill-server.";
const char* kDefaultServerReason =
    "tmux kill-server without -S or -L stops the default server -- when TMUX_TMPDIR names a "
    "directory that does not exist, tmux falls back to /tmp, which is the server holding all of "
    "this machine's sessions, this agent's included. Name the server to stop: tmux -S <socket> "
    "kill-server (or -L <name>, with its TMUX_TMPDIR made first).";
const char* kOwnServerReason =
    "that is the tmux server this agent runs in, holding all of this machine's sessions: it is "
    "not stopped from here.";

}  // namespace

// Drops here-document bodies and their end lines, so text that is only input to a command is not
// read as a command.
std::string commandWords(std::string_view command) {
  std::string out;
  bool first = true;
  std::optional<std::string> end;  // inside a here-document: its end word
  size_t start = 0;
  // With <=, a trailing newline yields one last empty line: "a\n" comes back as "a\n", and an
  // empty command as "".
  while (start <= command.size()) {
    size_t nl = command.find('\n', start);
    if (nl == std::string_view::npos) nl = command.size();
    std::string_view line = command.substr(start, nl - start);
    start = nl + 1;
    if (end) {
      if (trimSpace(line) == *end) end.reset();
      continue;
    }
    if (!first) out += '\n';
    out += line;
    first = false;
    // Looked for only in kept lines, so a << inside a body cannot open another here-document.
    end = heredocStart(line);
  }
  return out;
}

// Splits at separators and blanks outside quotes: cd /x && tmux -S "/a b" kill-server becomes {cd,
// /x} and {tmux, -S, _, kill-server}.
std::vector<std::vector<std::string>> segments(std::string_view command) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cmd;
  std::string word;
  // inWord is kept apart from word because "" is a word with no text; marked records that a quoted
  // part held white space.
  bool inWord = false, marked = false;
  auto endWord = [&] {
    // A marked word becomes "_", so prose such as echo "run tmux kill-server" leaves no
    // kill-server word to match.
    if (inWord) cmd.push_back(marked ? std::string("_") : std::move(word));
    word.clear();
    inWord = marked = false;
  };
  auto endCommand = [&] {
    endWord();
    // The second & of && ends a command with no words, which is dropped here.
    if (!cmd.empty()) out.push_back(std::move(cmd));
    cmd.clear();
  };
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    switch (c) {
      case '"':
      case '\'': {
        size_t close = command.find(c, i + 1);
        // An unclosed quote runs to the end of the command, and the loop then stops.
        if (close == std::string_view::npos) close = command.size();
        std::string_view quoted = command.substr(i + 1, close - i - 1);
        if (quoted.find_first_of(" \t\n") != std::string_view::npos) marked = true;
        word += quoted;
        inWord = true;
        i = close;
        break;
      }
      case '\\':
        // The escaped character is taken as it is, even a blank or separator; a lone backslash at
        // the end stands for itself.
        word += i + 1 < command.size() ? command[++i] : c;
        inWord = true;
        break;
      case ' ':
      case '\t':
        endWord();
        break;
      case '\n':
      case '&':
      case '(':
      case ')':
      case ';':
      case '|':
        endCommand();
        break;
      default:
        word += c;
        inWord = true;
    }
  }
  endCommand();
  return out;
}

// The suffix test accepts a path such as /usr/bin/tmux, and a leading $ counts because a variable
// may hold the program's name.
bool tmuxish(std::string_view word) {
  std::string_view w = trimQuotes(word);
  return w.ends_with("tmux") || w.starts_with('$');
}

// Returns the reason for the first simple command that earns one, or an empty string when none
// does.
std::string tmuxKillReason(std::string_view command, std::string_view ownSocket) {
  const char* env = std::getenv("TMUX_TMPDIR");
  // Declared outside the loop, so an assignment in one simple command also holds for those after
  // it; until then the value comes from this process's environment.
  std::string tmpdir = env ? env : "";
  for (const auto& words : segments(commandWords(command))) {
    for (const auto& w : words)
      if (w.starts_with("TMUX_TMPDIR=")) tmpdir = trimQuotes(std::string_view(w).substr(12));

    size_t i = 0;
    // Steps over assignments and wrappers to the program name: in A=1 sudo pkill tmux, i stops at
    // 2.
    while (i < words.size() && (words[i].find('=') != std::string::npos || words[i] == "env" ||
                                words[i] == "sudo" || words[i] == "command" || words[i] == "exec"))
      ++i;
    if (i < words.size()) {
      std::string_view prog = trimQuotes(words[i]);
      if (prog == "pkill" || prog == "killall")
        for (size_t j = i + 1; j < words.size(); ++j)
          if (trimQuotes(words[j]).find("tmux") != std::string_view::npos) return kPkillReason;
    }

    // words.size() stands for not found; otherwise k ends at the last kill-server.
    size_t k = words.size();
    for (size_t j = 0; j < words.size(); ++j)
      if (words[j] == "kill-server") k = j;
    if (k == words.size()) continue;
    bool named = false;
    // Without a tmux-like word before it, as in echo kill-server, the command is passed over.
    for (size_t j = 0; j < k && !named; ++j) named = tmuxish(words[j]);
    if (!named) continue;

    // Unresolved marks a value holding $ or a backquote, which only the shell could expand; it
    // gives no reason below.
    enum { None, Literal, Unresolved } server = None;
    std::string socket;
    // A flag counts only if its value also comes before kill-server, and a later flag overrides an
    // earlier one.
    for (size_t j = 0; j + 1 < k; ++j) {
      if (words[j] == "-S") {
        std::string_view next = trimQuotes(words[j + 1]);
        if (holdsExpansion(next)) {
          server = Unresolved;
        } else {
          server = Literal;
          socket = next;
        }
      } else if (words[j] == "-L") {
        server =
            holdsExpansion(trimQuotes(words[j + 1])) || holdsExpansion(tmpdir) ? Unresolved : None;
      }
    }
    if (server == None) return kDefaultServerReason;
    // An empty ownSocket means there is no own server to compare with.
    if (server == Literal && !ownSocket.empty() && socket == ownSocket) return kOwnServerReason;
  }
  return "";
}

}  // namespace qv::hookclient
