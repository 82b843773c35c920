/*
 * Times real sleeps against the steady clock: sleepFor returns true when the whole time has passed
 * and false when a stop request ends it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/clock_linux.h"

namespace veltrana::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

TEST(SteadyClockTest, SleepsTheWholeTimeWhenNotStopped) {
  SteadyClock clock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.sleepFor(60ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_TRUE(clock.sleepFor(0ms));
  // A negative length counts as already slept, so it reports completion like zero.
  EXPECT_TRUE(clock.sleepFor(-5ms));
}

TEST(SteadyClockTest, AStopRequestCutsTheSleepShort) {
  SteadyClock clock;
  std::stop_source stop;
  bool completed = true;
  Seconds took{};
  std::thread sleeper([&] {
    const auto start = std::chrono::steady_clock::now();
    completed = clock.sleepFor(30s, stop.get_token());
    took = std::chrono::steady_clock::now() - start;
  });
  // Gives the thread time to be inside its sleep when the request comes.
  std::this_thread::sleep_for(100ms);
  stop.request_stop();
  // completed and took are plain variables, so they may be read only after the join.
  sleeper.join();
  EXPECT_FALSE(completed);
  EXPECT_LT(took.count(), 5.0);
}

TEST(SteadyClockTest, AnEarlierStopRequestMeansNoSleepAtAll) {
  SteadyClock clock;
  std::stop_source stop;
  stop.request_stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock.sleepFor(30s, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace veltrana::platform
