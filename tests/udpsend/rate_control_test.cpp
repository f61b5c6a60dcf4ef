// Rate control: the first period, the session timer, packet timing and the
// coefficient update from fitted sessions.
#include "udpsend/rate_control.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace UdpSend;
namespace fs = boost::filesystem;

// A finished session whose records carry the timings (place x, delay y).
// Packets leave spacingUs apart.
TSendPcktSession TimedSession(uint32_t number, const std::vector<std::pair<int, int>>& points, int spacingUs = 0) {
  TSendPcktSession s;
  s.number = number;
  for (const auto& p : points) {
    TPacketRecord r;
    r.packet = std::make_shared<const Datagram>(Datagram(6, 0));
    r.offset = uint32_t(s.records.size()) * 256;
    r.sentAt = 100 + int(s.records.size()) * spacingUs;
    r.confirmedAt = r.sentAt + p.second;
    r.position = p.first;
    s.records.push_back(r);
  }
  s.sent = s.planned = uint32_t(points.size());
  return s;
}

TRateControl Started() {
  TRateControl rate(12000);
  rate.SetFirstPeriod(256);
  return rate;
}

TEST(RateControl, FirstPeriodGivesTheFirstSessionTimer) {
  TRateControl rate = Started();
  EXPECT_NEAR(rate.CoefA(), 21333.333333, 1e-5);
  EXPECT_EQ(rate.CoefB(), 0.0);
  EXPECT_EQ(rate.SessionTimerUs(4), 85332u);  // 21333 * 4
  EXPECT_EQ(rate.GetCoefA(), 21333);
  EXPECT_EQ(rate.GetSpeed(), 12000);
  // 1 + place * a + b, plus the no-response wait
  EXPECT_EQ(rate.ResendWaitUs(0, 1), 21334u);
  EXPECT_EQ(rate.ResendWaitUs(10, 2), 10000u + 1u + 42666u);
}

TEST(RateControl, UpdateMovesCoefficientsTowardsTheFit) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> points;
    double a, speed, b;
  };
  const double a0 = 256.0 / 12000 * 1e6;
  const Case cases[] = {
      // s = 22000 > a: half way up; t = 8000: half way up from 0
      {"slower link", {{1, 30000}, {2, 52000}, {3, 74000}, {4, 96000}}, 21666.666667, 11815.384615, 4000},
      // s = 20000 within [0.9 a, a]: a stays; t = 5000
      {"about the same", {{1, 25000}, {2, 45000}, {3, 65000}, {4, 85000}}, a0, 12000, 2500},
      // s = 2000 far below: straight down; t = -1000 is raised to 0, b stays 0
      {"much faster link", {{1, 1000}, {2, 3000}, {3, 5000}}, 2000, 128000, 0},
      // nothing queued, so the link was faster than the burst: a falls to the
      // burst's spacing (0 here), held at 1 us; t = 7000
      {"negative slope", {{1, 5000}, {2, 3000}, {3, 1000}}, 1, 256000000, 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRateControl rate = Started();
    TSendPcktSession s = TimedSession(1, c.points);
    rate.UpdateCoef(s);
    EXPECT_NEAR(rate.CoefA(), c.a, 1e-3);
    EXPECT_NEAR(rate.Speed(), c.speed, 1e-3);
    EXPECT_NEAR(rate.CoefB(), c.b, 1e-6);
    EXPECT_EQ(rate.LastApplied(), 1u);
    EXPECT_TRUE(s.records.empty());
  }
}

TEST(RateControl, SlopeOfZeroOrLessLetsAFallToTheBurstSpacing) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> points;
    int spacingUs;
    double a;
  };
  const double a0 = 256.0 / 12000 * 1e6;
  const Case cases[] = {
      {"flat, packets 3 us apart", {{1, 900}, {2, 900}, {3, 900}, {4, 900}}, 3, 3},
      {"falling, packets 12 us apart", {{1, 950}, {2, 940}, {3, 930}, {4, 900}}, 12, 12},
      {"flat, packets sent at one instant", {{1, 900}, {2, 900}}, 0, 1},
      // The spacing is no lower bound on a slow first guess: a stays.
      {"flat, spacing above a", {{1, 900}, {2, 900}}, 30000, a0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRateControl rate = Started();
    TSendPcktSession s = TimedSession(1, c.points, c.spacingUs);
    rate.UpdateCoef(s);
    EXPECT_NEAR(rate.CoefA(), c.a, 1e-6);
    EXPECT_NEAR(rate.Speed(), 256.0 / c.a * 1e6, 1e-3);
  }

  // A slower link afterwards still pulls a up half way each session.
  TRateControl rate = Started();
  TSendPcktSession fast = TimedSession(1, {{1, 900}, {2, 900}, {3, 900}, {4, 900}}, 3);
  rate.UpdateCoef(fast);
  TSendPcktSession slow = TimedSession(2, {{1, 1100}, {2, 1300}, {3, 1500}, {4, 1700}}, 3);  // s = 200
  rate.UpdateCoef(slow);
  EXPECT_NEAR(rate.CoefA(), (200 + 3) / 2.0, 1e-6);
}

TEST(RateControl, BFallsStraightToAClearlySmallerIntercept) {
  TRateControl rate = Started();
  TSendPcktSession first = TimedSession(1, {{1, 30000}, {2, 52000}, {3, 74000}, {4, 96000}});
  rate.UpdateCoef(first);
  ASSERT_NEAR(rate.CoefB(), 4000, 1e-6);
  TSendPcktSession second = TimedSession(2, {{1, 22000}, {2, 44000}});  // t = 0
  rate.UpdateCoef(second);
  EXPECT_NEAR(rate.CoefB(), 0, 1e-6);
}

TEST(RateControl, UnusableSessionsChangeNothingButAreReleased) {
  struct Case {
    const char* name;
    TSendPcktSession session;
  };
  TSendPcktSession nothingSent = TimedSession(5, {});
  nothingSent.records.push_back(TPacketRecord{std::make_shared<const Datagram>(), 0, 0, 0, -1});
  std::vector<Case> cases = {
      {"one timed packet", TimedSession(5, {{1, 90000}})},
      {"not newer than the last applied", TimedSession(3, {{1, 1000}, {2, 3000}, {3, 5000}})},
      {"nothing sent", nothingSent},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRateControl rate = Started();
    TSendPcktSession applied = TimedSession(3, {{1, 21000}, {2, 42000}});  // s = 21000: a stays, b stays
    rate.UpdateCoef(applied);
    ASSERT_EQ(rate.LastApplied(), 3u);
    const double a = rate.CoefA(), b = rate.CoefB(), speed = rate.Speed();
    rate.UpdateCoef(c.session);
    EXPECT_EQ(rate.CoefA(), a);
    EXPECT_EQ(rate.CoefB(), b);
    EXPECT_EQ(rate.Speed(), speed);
    EXPECT_EQ(rate.LastApplied(), 3u);
    EXPECT_TRUE(c.session.records.empty());
  }
}

TEST(RateControl, ManyTimedPacketsGrowThePointArrays) {
  std::vector<std::pair<int, int>> points;
  for (int x = 1; x <= 300; ++x) points.push_back({x, 1000 * x + 500});
  TRateControl rate = Started();
  TSendPcktSession s = TimedSession(1, points);
  rate.UpdateCoef(s);
  EXPECT_NEAR(rate.CoefA(), 1000, 1e-6);  // straight down to the slope
  EXPECT_NEAR(rate.CoefB(), 250, 1e-6);   // half way up to the intercept 500
}

TEST(RateControl, FitLineResultCodes) {
  const double x[] = {1, 2, 3}, y[] = {5, 7, 9};
  double slope = -1, intercept = -1;
  EXPECT_EQ(TRateControl::FitLine(1, x, y, &slope, &intercept), 1);
  EXPECT_EQ(TRateControl::FitLine(0, nullptr, nullptr, nullptr, nullptr), 1);  // n is checked first
  EXPECT_EQ(TRateControl::FitLine(3, nullptr, y, &slope, &intercept), 2);
  EXPECT_EQ(TRateControl::FitLine(3, x, nullptr, &slope, &intercept), 3);
  EXPECT_EQ(TRateControl::FitLine(3, x, y, nullptr, &intercept), 4);
  EXPECT_EQ(TRateControl::FitLine(3, x, y, &slope, nullptr), 5);
  EXPECT_EQ(slope, -1);
  EXPECT_EQ(TRateControl::FitLine(3, x, y, &slope, &intercept), 0);
  EXPECT_DOUBLE_EQ(slope, 2);
  EXPECT_DOUBLE_EQ(intercept, 3);
  // Points that share one x have no slope.
  const double same[] = {2, 2};
  EXPECT_EQ(TRateControl::FitLine(2, same, y, &slope, &intercept), 0);
  EXPECT_EQ(slope, 0);
  EXPECT_DOUBLE_EQ(intercept, 6);
}

// Three records of one session at offsets 0, 256 and 512, all outstanding.
struct SessionOfThree {
  SessionOfThree() {
    s.number = 1;
    s.startedAt = 1000000000;
    for (uint32_t off : {0u, 256u, 512u}) {
      auto d = std::make_shared<const Datagram>(Datagram(6, uint8_t(off >> 8)));
      store[off] = d;
      s.records.push_back(TPacketRecord{d, off, int32_t(off), -1, -1});
    }
    s.sent = s.planned = s.outstanding = 3;
  }
  TSendPcktSession s;
  TPacketStore store;
};

TEST(RateControl, CalcPacketTimeTimesOnePacketAndAcknowledgesTheRest) {
  SessionOfThree t;
  TRateControl rate = Started();
  bool found = false;
  rate.CalcPacketTime(t.s, 512, 0, 512, t.s.startedAt + 7654321, found, t.store);
  EXPECT_TRUE(found);
  EXPECT_EQ(t.s.records[2].position, 3);
  EXPECT_EQ(t.s.records[2].confirmedAt, 7654);  // whole microseconds after startedAt
  EXPECT_EQ(t.s.records[0].confirmedAt, 0);     // acknowledged without a timing
  EXPECT_EQ(t.s.records[1].confirmedAt, 0);
  EXPECT_EQ(t.s.records[0].position, -1);
  EXPECT_EQ(t.s.outstanding, 0u);
  EXPECT_TRUE(t.store.empty());

  // Only one point: the fit is not made, a stays.
  const double a = rate.CoefA();
  rate.UpdateCoef(t.s);
  EXPECT_EQ(rate.CoefA(), a);
  EXPECT_EQ(rate.LastApplied(), 0u);
}

TEST(RateControl, CalcPacketTimeLeavesMaskedPacketsOutstanding) {
  SessionOfThree t;
  TRateControl rate = Started();
  bool found = false;
  // A = 512, bit 0: the packet at 256 is missing.
  rate.CalcPacketTime(t.s, 512, 0x1, 512, t.s.startedAt + 5000, found, t.store);
  EXPECT_EQ(t.s.records[1].confirmedAt, -1);
  EXPECT_EQ(t.s.outstanding, 1u);
  ASSERT_EQ(t.store.size(), 1u);
  EXPECT_EQ(t.store.begin()->first, 256u);

  // Packets above A are left alone.
  SessionOfThree u;
  found = false;
  rate.CalcPacketTime(u.s, 256, 0, 256, u.s.startedAt, found, u.store);
  EXPECT_EQ(u.s.records[2].confirmedAt, -1);
  EXPECT_EQ(u.s.outstanding, 1u);
}

TEST(RateControl, NewestCopyIsTimedAndCountedOnce) {
  SessionOfThree older, newer;
  TRateControl rate = Started();
  bool found = false;
  // The current session first, then the older one, as the sender calls them.
  rate.CalcPacketTime(newer.s, 256, 0, 256, newer.s.startedAt + 3000, found, newer.store);
  rate.CalcPacketTime(older.s, 256, 0, 256, older.s.startedAt + 3000, found, older.store);
  EXPECT_EQ(newer.s.records[1].position, 2);
  EXPECT_EQ(older.s.records[1].position, -1);
  EXPECT_EQ(older.s.records[1].confirmedAt, 0);

  // Timing a record that was already acknowledged does not count it again.
  found = false;
  rate.CalcPacketTime(older.s, 256, 0, 0, older.s.startedAt + 9000, found, older.store);
  EXPECT_EQ(older.s.records[0].position, 1);
  EXPECT_EQ(older.s.outstanding, 1u);  // 512 only
}

TEST(RateControl, LogLinesOfTheUpdate) {
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("rate-log-%%%%%%%%");
  fs::create_directories(dir);
  std::string path;
  {
    TSendLog log;
    ASSERT_TRUE(log.Open(dir.string(), &path));
    TRateControl rate(12000, &log);
    rate.SetFirstPeriod(256);
    TSendPcktSession s1 = TimedSession(1, {{1, 30000}, {2, 52000}, {3, 74000}, {4, 96000}});
    rate.UpdateCoef(s1);
    TSendPcktSession s2 = TimedSession(2, {{1, 90000}});
    rate.UpdateCoef(s2);
    TSendPcktSession s3 = TimedSession(3, {{1, 25666}, {2, 47332}});  // s, t within [0.9, 1] of a, b
    rate.UpdateCoef(s3);
  }
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  EXPECT_NE(text.find(" : New coef sessid = 1, a = 21666.666667, b = 4000.000000, speed = 11815.384615\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" : Session not aplied sessid = 2\n"), std::string::npos) << text;
  // Fitted but moving neither: the fitted values are written, and "not aplied".
  EXPECT_NE(text.find(" : New coef sessid = 3, a = 21666.000000, b = 4000.000000, speed = 11815.384615\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" : Session not aplied sessid = 3\n"), std::string::npos) << text;
  in.close();  // Windows removes no file that is open
  fs::remove_all(dir);
}

}  // namespace
