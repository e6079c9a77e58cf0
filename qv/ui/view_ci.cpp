// The latest CI runs of this machine's checkouts.
#include "qv/ui/ci.h"
#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

class CiView : public View {
 public:
  std::string title() const override { return "CI"; }
  std::string scope() const override { return "runs"; }
  std::vector<std::string> header() const override {
    return {"STATE", "REPO", "BRANCH", "WORKFLOW", "TITLE", "TOOK", "AGE", "WHERE"};
  }
  std::vector<Hint> hints() const override {
    return {{"enter", "open in browser"}, {"c", "open in browser"}};
  }
  std::vector<Row> rows(App& app) override {
    int64_t now = nowMs();
    std::vector<Row> out;
    for (const auto& r : ciRows(app.snap)) {
      Mark m = ciMark(&r.run, now);
      std::string glyph = m.text.substr(0, m.text.find(' '));
      auto created = parseRFC3339(r.run.createdAt);
      out.push_back(
          {r.run.url,
           {glyph + " " + ciState(&r.run).value_or(""), r.repo, r.run.branch, r.run.workflow,
            r.run.title, took(r.run, now), created ? ago(*created, now) : "", r.where},
           m.colour});
    }
    if (out.empty())
      out.push_back({"",
                     {"no CI runs in this machine's checkouts (or gh is not signed in)", "", "", "",
                      "", "", "", ""},
                     245});
    return out;
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row || row->id.empty() || (k != "enter" && k != "c")) return false;
    app.openURL(row->id);
    return true;
  }
};

}  // namespace

std::shared_ptr<View> makeCiView() {
  return std::make_shared<CiView>();
}

}  // namespace qv::ui
