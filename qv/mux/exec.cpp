#include "qv/mux/exec.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/fs.h"
#include "base/run.h"
#include "base/utf8_text.h"
#include "qv/mux/views.h"

namespace qv::mux {

Output runEnv(const Context& ctx, std::chrono::milliseconds limit, const EnvChange& env,
              const std::vector<std::string>& argv, const std::string* input) {
  Output o;
  if (argv.empty() || argv[0].empty() || ctx.done()) return o;
  auto t = ctx.limit(limit);
  if (t <= 0ms) return o;
  base::RunOptions opts;
  opts.argv = argv;
  opts.timeout = t;
  opts.env_set = env.set;
  opts.env_unset = env.unset;
  if (input) opts.input = *input;
  auto r = base::run(opts);
  if (!r) return o;
  o.out = std::move(r->out);
  o.ok = r->ok();
  if (!o.ok && !r->timed_out && r->exit_code >= 0) o.err = std::move(r->err);
  return o;
}

std::string TmuxWord(std::string_view word) {
  std::string out(word);
  if (out.ends_with(';')) out.insert(out.size() - 1, 1, '\\');
  return out;
}

std::vector<std::string> WithoutViews(const std::vector<std::string>& words) {
  auto has = [&](std::string_view flag) {
    return std::find(words.begin(), words.end(), flag) != words.end();
  };
  if (words.empty() || words[0] != "list-panes" || !has("-a") || has("-f")) return words;
  std::vector<std::string> out = words;
  out.insert(out.begin() + 1, {"-f", std::string(kNotAView)});
  return out;
}

std::vector<std::string> TmuxArgv(std::string_view bin, const std::vector<std::string>& server,
                                  const std::vector<std::string>& words) {
  std::vector<std::string> argv;
  argv.reserve(1 + server.size() + words.size());
  argv.emplace_back(bin);
  argv.insert(argv.end(), server.begin(), server.end());
  // psmux takes no filter.
  const bool filters = !base::basename(bin).starts_with("psmux");
  for (const auto& w : filters ? WithoutViews(words) : words) argv.push_back(TmuxWord(w));
  return argv;
}

std::vector<std::string> TmuxArgvEach(std::string_view bin, const std::vector<std::string>& server,
                                      const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::string> argv = {std::string(bin)};
  argv.insert(argv.end(), server.begin(), server.end());
  for (const auto& c : commands) {
    if (argv.size() > 1 + server.size()) argv.emplace_back(";");
    auto one = TmuxArgv(bin, {}, c);
    argv.insert(argv.end(), std::make_move_iterator(one.begin() + 1),
                std::make_move_iterator(one.end()));
  }
  return argv;
}

Output sh(const Context& ctx, const std::vector<std::string>& argv) {
  Output o = runEnv(ctx, 30s, {}, argv);
  o.err.clear();
  return o;
}

Output shErr(const Context& ctx, const std::vector<std::string>& argv) {
  return runEnv(ctx, 30s, {}, argv);
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return !std::isspace(c); }))
      out.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

std::string lookPath(std::string_view name) {
  return base::look_path(name);
}

bool installed(std::string_view program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string_view::npos || program.find('\\') != std::string_view::npos)
    return base::exists(std::string(program));
  return !lookPath(program).empty();
}

bool notACommand(std::string_view text) {
  std::string l = base::ascii_lower(text);
  return l.find("unknown command") != std::string::npos ||
         l.find("unsupported command") != std::string::npos;
}

long long num(std::string_view text) {
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) return v;
  {
    std::string s(text);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    bool whole = !s.empty() && end == s.c_str() + s.size() && !std::isspace((unsigned char)s[0]);
    // Only plain decimal numbers: no hex, no "inf"/"nan".
    bool plain = std::all_of(s.begin(), s.end(), [](unsigned char c) {
      return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    });
    if (whole && plain && std::isfinite(d) && std::fabs(d) < 9.2e18)
      return static_cast<long long>(std::trunc(d));
  }
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t digits = i;
  while (digits < text.size() && std::isdigit((unsigned char)text[digits])) ++digits;
  if (digits == i) return 0;
  auto [q, ec2] = std::from_chars(text.data(), text.data() + digits, v);
  return ec2 == std::errc() ? v : 0;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> splitN(std::string_view s, std::string_view sep, size_t max, bool pad) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < max) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  if (pad)
    while (out.size() < max) out.emplace_back();
  return out;
}

}  // namespace qv::mux
