#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "singleton_owner.h"

ANDROID_SINGLETON_STATIC_INSTANCE(CountedSingleton)

std::atomic<int> CountedSingleton::constructions{0};

CountedSingleton::CountedSingleton() {
  // Slow, so that racing first calls overlap the construction.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  constructions.fetch_add(1);
}

namespace {

// Must run before any other test touches the instance: the racing calls are
// the first ones of the process.
TEST(Singleton, RacingFirstCallsConstructOnce) {
  ASSERT_EQ(CountedSingleton::constructions.load(), 0);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<CountedSingleton*> seen(kThreads, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] { seen[static_cast<size_t>(t)] = &CountedSingleton::getInstance(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CountedSingleton::constructions.load(), 1);
  for (CountedSingleton* instance : seen) EXPECT_EQ(instance, seen[0]);
}

TEST(Singleton, ASharedLibrarySeesTheProgramsInstance) {
  CountedSingleton* mine = &CountedSingleton::getInstance();
  EXPECT_EQ(peerLibraryInstance(), mine);
  EXPECT_EQ(CountedSingleton::constructions.load(), 1);
}

}  // namespace
