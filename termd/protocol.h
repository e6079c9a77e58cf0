// The "tty" websocket protocol: every message's first byte names its kind,
// the rest is the payload. The client's first message is a JSON text
// {"AuthToken": token, "columns": c, "rows": r}.
#pragma once

namespace termd::protocol {

inline constexpr const char* kSubprotocol = "tty";

// Client to server.
inline constexpr char kInput = '0';   // typed bytes
inline constexpr char kResize = '1';  // JSON {"columns": c, "rows": r}
inline constexpr char kPause = '2';   // stop reading the terminal
inline constexpr char kResume = '3';  // read it again

// Server to client.
inline constexpr char kOutput = '0';       // terminal output bytes
inline constexpr char kTitle = '1';        // window title, UTF-8
inline constexpr char kPreferences = '2';  // JSON object of terminal options

// The request header that carries the share's secret, and the variable
// through which the server learns it.
inline constexpr const char* kSecretHeader = "X-Quorvel-Ttyd-Secret";
inline constexpr const char* kSecretVariable = "QUORVEL_TTYD_SECRET";

}  // namespace termd::protocol
