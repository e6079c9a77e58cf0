// Test helpers: private temporary folders, environment overrides, the paths
// of our own programs.
#pragma once

#include <optional>
#include <string>

namespace base::testing {

// Under AddressSanitizer freed memory waits in quarantine, so a program's
// resident size says nothing of what it keeps: checks of it are left out.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A folder made with mkdtemp and removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Sets (or with nullopt, removes) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The path of one of our built programs ("qv", "ttyd", ...).
std::string program(const std::string& name);

// The source tree's root.
std::string source_dir();

// A loopback port nothing listens on just now (0 when none could be had).
int unused_port();

}  // namespace base::testing
