/*
 * Finds the shared home folder from the environment and reads or creates the small files in it.
 * The other paths are built from home_dir(), so a changed QUORVEL_HOME moves them all at the next
 * call. load_client_id() takes a stored id only when valid_id() passes it; otherwise it draws a
 * new one from random bytes and writes it, ignoring write errors.
 */
#include "desktop/core/local/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/random.h"
#include "desktop/records/replies.h"

namespace desktop::core {

namespace {

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string new_client_id() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id = "d";
  while (id.size() < 10) {
    // 252 is the largest multiple of 36 below 256: the bytes above it would
    // favour the first letters.
    for (unsigned char b : base::random_bytes(16)) {
      // Byte 251 is kept and gives 251 % 36 = 35, the last character '9'; 252 would start again at
      // 'a'.
      if (b >= 252) continue;
      id += kAlphabet[b % 36];
      if (id.size() == 10) break;
    }
  }
  return id;
}

}  // namespace

std::string home_dir() {
  if (const char* h = std::getenv("QUORVEL_HOME"); h && *h) return h;
  const char* profile = std::getenv("HOME");
  if (!profile || !*profile) {
    // The user database is asked only when HOME is unset or empty.
    if (passwd* pw = ::getpwuid(::getuid())) profile = pw->pw_dir;
  }
  if (!profile || !*profile) return "./.quorvel";
  return base::join(profile, ".quorvel");
}

std::string desktop_dir() {
  return base::join(home_dir(), "desktop");
}

std::string starting_marker_path() {
  return base::join(home_dir(), "starting");
}

std::string load_client_id() {
  std::string path = base::join(desktop_dir(), "client-id");
  if (auto text = base::read_file(path)) {
    std::string_view id = trim(*text);
    if (valid_id(id)) return std::string(id);
  }
  std::string id = new_client_id();
  // The home folder holds the share's token: made here it is private, as qv
  // makes it.
  (void)base::make_dirs(home_dir(), 0700);
  (void)base::make_dirs(desktop_dir(), 0700);
  (void)base::write_file_atomic(path, id, 0644);
  // Returned even when the writes above failed; the next call then draws a different id.
  return id;
}

std::optional<records::AgentRecord> read_agent_record() {
  auto text = base::read_file(base::join(home_dir(), "agent.json"));
  if (!text) return std::nullopt;
  auto record = records::parse_agent_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace desktop::core
