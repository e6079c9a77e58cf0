// The routes of decision gates under /api/gates.
#include <optional>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/prompts.h"
#include "qv/api/wire_routes.h"
#include "qv/watch/record_fields.h"
#include "qv/watch/routes.h"

namespace qv::watch {

namespace {

// The size check below is strict, so a body of exactly this many bytes is still parsed.
constexpr size_t kGateBody = 65536;

// Uses the same error record as `GateBook::Cancel`, so clients read one form of error on all gate
// routes.
void fail(api::ResponseWriter& w, int status, const std::string& message) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{message}));
}

// With no gates the field keeps its default, and the record writer decides how that is written.
ojson list(std::vector<Gate> gates) {
  base::wire::GateListOf<Gate> out;
  if (!gates.empty()) out.gates = std::move(gates);
  return base::records::write(out);
}

}  // namespace

// Matches the request against the four gate routes through `api::Serve`. The handlers hold `gates`
// by reference, so they must not outlive this call.
bool serveGates(GateBook& gates, api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  using P = const api::PathParams&;
  const api::ServeHow how{
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup& miss) { fail(w, 405, std::string(miss.message())); },
      // A gate is opened for a local request only.
      .before_ask =
          [](api::ResponseWriter& w, const api::Request& r) {
            // True lets the request go on; before false is returned the refusal has already been
            // written.
            if (local(r)) return true;
            fail(w, 403, "local only");
            return false;
          },
      // An object of the gate's fields with their types, of at most 64 KiB.
      .body =
          [](const api::Request& r) {
            // Neither a null value nor the discarded value that `parse` returns for bad JSON (its
            // `false` turns exceptions off) is an object, so both end as a body that cannot be
            // read.
            return r.body.size() > kGateBody ? nlohmann::json()
                                             : nlohmann::json::parse(r.body, nullptr, false);
          },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { fail(w, 400, "bad gate"); },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::gates,
              [&](api::ResponseWriter& w, api::Request& r) {
                writeJSON(w, 200, list(gates.List(r.query.get("pane"))));
              }),
      api::on(routes::gate_open,
              [&](api::ResponseWriter& w, api::Request&, base::wire::GateOpen& asked) {
                // Returns only after a replaced gate has been through filing, so this request can
                // wait on `GateSettled`.
                auto g = gates.Open(asked.pane, asked.title, asked.question, asked.allowText,
                                    std::move(asked.options));
                if (!g)
                  fail(w, 400, g.error().text());
                else
                  writeJSON(w, 200, ojson(*g));
              }),
      api::on(routes::gate,
              [&](api::ResponseWriter& w, api::Request&, P p) {
                // `Get` hands out a copy, so the answer is written without the record lock.
                if (auto g = gates.Get(p.get("id")))
                  writeJSON(w, 200, ojson(*g));
                else
                  fail(w, 404, "no such gate");
              }),
      api::on(routes::gate_cancel, [&](api::ResponseWriter& w, api::Request&, P p) {
        // The book picks the status itself. Cancelling a gate already settled is still a 200, with
        // the status it ended in.
        auto [status, body] = gates.Cancel(p.get("id"));
        writeJSON(w, status, body);
      }));
}

}  // namespace qv::watch
