#include "qv/ui/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/wire/metrics.h"

namespace qv::ui {
namespace {

using nlohmann::json;

// GET /api/metrics as the share writes it, and as the dashboard reads it: a
// figure the share could not read (null) or never wrote is 0, a fraction
// cut toward zero.
TEST(DecodeMetrics, TheSharesAnswer) {
  using Share = base::wire::MetricsShare;
  base::wire::MetricsOf<Share> m{.every = 5000, .window = 600000};
  m.machine = {.os = "linux", .cpus = 8, .memTotal = 16000, .swapTotal = std::nullopt};
  m.samples.push_back({.at = 1000,
                       .cpu = 12.5,
                       .load1 = 0.75,
                       .memUsed = 4000,
                       .swapUsed = 10,
                       .swapTotal = 2000,
                       .qvRss = 300,
                       .qvProcs = 4,
                       .qvCpu = 1.5,
                       .qvSelfRss = 100});
  m.samples.push_back({.at = 2000});
  json answer = base::records::write<json>(m);
  answer["samples"].push_back({{"at", 3000.9}, {"memUsed", 5.5}, {"qvProcs", "many"}});

  Metrics got = decodeMetrics(answer);
  EXPECT_EQ(got.os, "linux");
  EXPECT_EQ(got.cpus, 8);
  EXPECT_EQ(got.memTotal, 16000);
  EXPECT_EQ(got.swapTotal, 0);
  ASSERT_EQ(got.samples.size(), 3u);
  struct Want {
    int64_t at;
    double cpu, load1;
    int64_t memUsed, swapUsed, qvRss, qvProcs;
    double qvCpu;
  };
  const Want want[] = {{1000, 12.5, 0.75, 4000, 10, 300, 4, 1.5},
                       {2000, 0, 0, 0, 0, 0, 0, 0},
                       {3000, 0, 0, 5, 0, 0, 0, 0}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const Sample& s = got.samples[i];
    const Want& w = want[i];
    EXPECT_EQ(s.at, w.at);
    EXPECT_EQ(s.cpu, w.cpu);
    EXPECT_EQ(s.load1, w.load1);
    EXPECT_EQ(s.memUsed, w.memUsed);
    EXPECT_EQ(s.swapUsed, w.swapUsed);
    EXPECT_EQ(s.qvRss, w.qvRss);
    EXPECT_EQ(s.qvProcs, w.qvProcs);
    EXPECT_EQ(s.qvCpu, w.qvCpu);
  }
  // Not an answer: nothing.
  Metrics none = decodeMetrics(json("down"));
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.memTotal, 0);
}

}  // namespace
}  // namespace qv::ui
