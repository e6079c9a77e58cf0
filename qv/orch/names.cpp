// Worker names: cleaning and checking them, who holds one already, and
// renaming a worker here or on its machine. A name lives in the pane's
// @qv-name and in every run record that has the worker.
#include "qv/orch/names.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/record.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/orch_workers.h"
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"

template <>
struct base::records::Decl<qv::orch::RenameResult> {
  using R = qv::orch::RenameResult;
  // Each key's member, by name.
  struct Names {
    static constexpr auto id = &R::ID;
    static constexpr auto name = &R::Name;
    static constexpr auto was = &R::Was;
  };
  static constexpr auto fields = base::wire::orch_renamed_fields<Names>();
};

namespace qv::orch {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxName = 24;

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

Outcome<std::string> CheckName(std::string_view proposed) {
  const std::string low = lower(base::runes::trim(proposed));
  std::string clean;
  bool other = false;
  // Bytes outside the name's characters (any other letter's bytes included)
  // become one dash a run.
  for (char c : low) {
    if (nameChar(c)) {
      if (other) clean += '-';
      other = false;
      clean += c;
    } else {
      other = true;
    }
  }
  if (other) clean += '-';
  size_t b = clean.find_first_not_of('-');
  if (b == std::string::npos) {
    clean.clear();
  } else {
    clean = clean.substr(b, clean.find_last_not_of('-') - b + 1);
  }
  if (clean.empty())
    return refuse(400, "bad-name", "a name needs a letter or a digit (letters, digits and dashes)");
  if (clean.size() > kMaxName)
    return refuse(400, "bad-name",
                  fmt::format("\"{}\" is {} characters; a name is at most {}", clean, clean.size(),
                              kMaxName));
  return clean;
}

std::string nameHolder(const PaneTable& t, const std::vector<Run>& runs, const std::string& w,
                       const std::string& name, const std::function<bool(const Worker&)>& alive) {
  for (const auto& [id, row] : t)
    if (id != w && row.Role == "worker" && sameName(row.Name, name)) return id;
  // Workers of this machine count only through the pane table: a worker
  // whose pane is gone holds no name.
  for (const auto& r : runs)
    for (const auto& x : r.Workers)
      if (!x.Machine.empty() && x.ID != w && sameName(x.Name, name) && (!alive || alive(x)))
        return x.ID;
  return {};
}

AdoptError taken(const std::string& name, const std::string& holder) {
  return {409, "name-taken",
          fmt::format("{} is already called \"{}\"; two workers with one name answer to neither, "
                      "so pick another",
                      holder, name)};
}

void keepName(const std::vector<Run>& runs, const std::string& w, const std::string& name) {
  for (const auto& r : runs) {
    const Worker* x = r.worker(w);
    if (!x || x->Name == name) continue;
    (void)Update(r.ID, [&](Run& now) -> base::Status {
      Worker* cur = now.worker(w);
      if (!cur) return base::fail("gone");
      cur->Name = name;
      return {};
    });
  }
}

nlohmann::ordered_json RenameResult::json() const {
  nlohmann::ordered_json j = base::records::write(base::wire::OkAnswer{});
  base::records::write_into(j, *this);
  return j;
}

bool Adopter::remoteAlive(const base::Context& ctx, const Worker& r) {
  auto id = remoteChild(r.ID);
  if (!id.ok || !o_.Elsewhere) return true;
  auto [status, raw, err] = o_.Elsewhere->Remote(
      ctx.within(8s), id.machine, "GET",
      base::wire::path_of(base::wire::routes::orch_worker, {api::encodeURIComponent(id.pane)}),
      std::nullopt);
  if (!err.message().empty() || err.cause()) return true;
  if (status == 404) return false;
  if (status != 200) return true;
  nlohmann::json rec = nlohmann::json::parse(raw, nullptr, false);
  if (!rec.is_object()) return true;
  if (base::records::flag_at(rec, "exited")) return false;
  const std::string &key = base::records::text_at(rec, "key"),
                    &name = base::records::text_at(rec, "name");
  if (!r.Key.empty() && !key.empty() && key != r.Key) return false;
  if (!name.empty() && !sameName(name, r.Name)) return false;
  return true;
}

Outcome<RenameResult> Adopter::SetName(const Ctx& c, const std::string& w,
                                       const std::string& proposed) {
  auto name = CheckName(proposed);
  if (!name) return std::unexpected(name.error());
  // Held from the check that the name is free to the last record, so that
  // two renames to one name leave one holder.
  std::lock_guard lock(mu_);
  auto t = frame_.panes(c.ctx);
  if (!t) return refuse(502, "tmux", "tmux: " + t.error().text());
  const std::vector<Run> runs = Runs();
  RenameResult res{w, *name, ""};
  auto alive = [&](const Worker& x) { return remoteAlive(c.ctx, x); };
  static const RE2 remoteForm(R"(^[a-z0-9-]{1,64}/%[0-9]{1,9}$)");
  if (RE2::FullMatch(w, remoteForm)) {
    const auto id = remoteChild(w);
    // The oldest record's name wins (Runs lists the newest first).
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
      if (const Worker* x = it->worker(w)) {
        res.Was = x->Name;
        break;
      }
    if (auto holder = nameHolder(*t, runs, w, *name, alive); !holder.empty())
      return std::unexpected(taken(*name, holder));
    auto answer = frame_.remoteCall(c.ctx, id.machine, "POST",
                                    base::wire::path_of(base::wire::routes::orch_worker_name,
                                                        {api::encodeURIComponent(id.pane)}),
                                    base::records::write<nlohmann::json>(base::wire::OrchNameBody{
                                        .pane = {}, .name = *name, .by = {}}));
    if (!answer) {
      if (answer.error().Status == 405)
        return refuse(501, "too-old",
                      id.machine + "'s qv does not rename workers yet: qv upgrade there");
      return std::unexpected(answer.error());
    }
    if (const std::string& was = base::records::text_at(*answer, "was"); !was.empty())
      res.Was = was;
  } else {
    if (!IsPane(w)) return refuse(400, "bad-pane", "bad pane id");
    auto it = t->find(w);
    if (it == t->end() || it->second.Role != "worker")
      return refuse(409, "not-worker", w + " is no one's worker");
    res.Was = it->second.Name;
    if (auto holder = nameHolder(*t, runs, w, *name, alive); !holder.empty())
      return std::unexpected(taken(*name, holder));
    if (auto st = frame_.set(c.ctx, w, {"@qv-name", *name}); !st)
      return refuse(502, "tmux", st.error().text());
  }
  keepName(runs, w, *name);
  if (!sameName(res.Was, *name)) {
    Event e;
    e.Kind = "rename";
    e.To = w;
    e.ToName = *name;
    e.Now = *name;
    e.Was = res.Was;
    if (auto it = t->find(w); it != t->end()) {
      e.Run = !it->second.InRun.empty() ? it->second.InRun : it->second.Run;
      e.ToKey = frame_.tmuxOpt(c.ctx, w, "@qv-key");
    }
    if (e.Run.empty())
      for (const auto& r : runs)
        if (const Worker* x = r.worker(w)) {
          e.Run = r.ID;
          e.ToKey = x->Key;
          e.Machine = x->Machine;
          break;
        }
    treeEvent(c, *t, e);
  }
  return res;
}

void writeRename(api::ResponseWriter& w, const Outcome<RenameResult>& res) {
  if (!res) return writeRefusal(w, res.error());
  writeJSON(w, 200, res->json());
}

}  // namespace qv::orch
