// The share process's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::agent {

struct Options {
  std::string mux = "auto";
  std::string command;  // QUORVEL_SHELL, else the user's shell
  std::string session = "default";
  int port = 7681;
  int ttydPort = 0;  // 0: pick one
  // A listening socket handed on by the starter: its address and port are
  // the share's, bound from their choice on; -1: bind `bind` and `port`.
  int listenFd = -1;
  // The loopback port the tunnel's child connects to; 0: the system picks.
  int tunnelPort = 0;
  std::string bind = "127.0.0.1";
  bool tunnel = false;
  std::string token;
  std::string accessTeam;
  std::string accessAud;
  int adoptPID = 0;
  std::string tunnelURL;
  bool takeover = false;
  uint64_t tunnelJob = 0;
  bool help = false;  // -h or --help was given
};

// Reads the arguments after "__agent" over the defaults and the environment;
// QUORVEL_TOKEN is taken out of the environment once read.
Options parseArgs(const std::vector<std::string>& args);

// The text -h prints.
std::string usage();

// Whether an address is on the loopback interface ("127.x.y.z", "::1", "localhost").
bool loopback(const std::string& host);

}  // namespace qv::agent
