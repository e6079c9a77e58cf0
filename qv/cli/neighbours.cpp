#include "qv/cli/neighbours.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/account/control.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"

namespace qv::cli {

namespace {

constexpr const char* kTelemetryDocs = "quorvel.example/docs/run/telemetry";

bool telemetryOff() {
  const char* v = std::getenv("QUORVEL_TELEMETRY");
  if (!v) return false;
  std::string s = v;
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  s = base::ascii_lower(s);
  return s == "0" || s == "no" || s == "off" || s == "false";
}

}  // namespace

std::string announce(const std::string& tunnelURL) {
  return account::Announce(tunnelURL);
}

void sayTelemetryOnce(bool noTelemetry) {
  std::string marker = base::join(home::Dir(), "telemetry-notice");
  if (base::exists(marker)) return;
  std::string text;
  if (noTelemetry || telemetryOff()) {
    text =
        "Reporting is off, so qv is not watching this machine either:\n"
        "no memory warning, and no notice on your phone when the multiplexer stops.";
  } else {
    text = std::string(
               "qv sends anonymous usage from the browser terminal, never what is in it,\n"
               "and watches this machine's memory and multiplexer so a phone can warn you.\n"
               "Off: --no-telemetry, or QUORVEL_TELEMETRY=off \u00b7 ") +
           kTelemetryDocs;
  }
  const Palette& c = colours(stderr);
  std::fprintf(stderr, "%s%s%s\n\n", c.dim, text.c_str(), c.reset);
  (void)home::EnsurePrivate();
  (void)base::write_file(marker, "shown\n", 0644);
}

}  // namespace qv::cli
