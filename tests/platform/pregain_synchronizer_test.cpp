/*
 * Checks PregainSynchronizer, a single object for the whole process that holds an effect record
 * for each type and logs the register and unregister calls made on it. Because the tests share
 * that object, the fixture clears it before and after each one. Otherwise records and calls of one
 * test would show up in the next.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "service_peer.h"
#include "zylpreg/PregainSynchronizer.h"

using android::EffectItfCtx;
using android::PregainSynchronizer;
using android::VEK_EFFECT_TYPE;

namespace {

class PregainSynchronizerTest : public ::testing::Test {
 protected:
  void SetUp() override { sync.clear(); }
  void TearDown() override { sync.clear(); }
  PregainSynchronizer& sync = PregainSynchronizer::getInstance();
};

TEST_F(PregainSynchronizerTest, KeepsOneRecordPerTypeAndRecordsEachCallWithItsIoHandle) {
  EXPECT_EQ(VEK_EFFECT_TYPE, 0);
  EXPECT_EQ(&PregainSynchronizer::getInstance(), &sync);
  EXPECT_EQ(peerPregainSynchronizer(), &sync);  // one instance per process
  auto first = std::make_shared<EffectItfCtx>();
  auto second = std::make_shared<EffectItfCtx>();
  second->ioHandle = 7;

  EXPECT_EQ(sync.unregisterGlobalEffectImpl(VEK_EFFECT_TYPE), 0);
  EXPECT_EQ(sync.registerGlobalEffectImpl(VEK_EFFECT_TYPE, first), 0);
  first->ioHandle = 13;  // the same record with a new handle, registered again
  EXPECT_EQ(sync.unregisterGlobalEffectImpl(VEK_EFFECT_TYPE), 0);
  EXPECT_EQ(sync.registerGlobalEffectImpl(VEK_EFFECT_TYPE, first), 0);
  EXPECT_EQ(sync.registerGlobalEffectImpl(1, second), 0);
  EXPECT_EQ(sync.record(VEK_EFFECT_TYPE), first);
  EXPECT_EQ(sync.record(1), second);
  EXPECT_EQ(sync.registerGlobalEffectImpl(1, first), 0);  // replaces
  EXPECT_EQ(sync.record(1), first);

  // Each call lists whether it registers, the type and the io handle. The second unregister shows
  // 13, not the 0 of registration time, because the handle is read from the shared record when the
  // call is made. Replacing the record of type 1 adds no unregister call.
  const std::vector<PregainSynchronizer::Call> expected = {{false, 0, 0}, {true, 0, 0}, {false, 0, 13},
                                                           {true, 0, 13}, {true, 1, 7}, {true, 1, 13}};
  EXPECT_EQ(sync.calls(), expected);
}

TEST_F(PregainSynchronizerTest, RefusesANullRecord) {
  std::shared_ptr<EffectItfCtx> none;
  EXPECT_EQ(sync.registerGlobalEffectImpl(VEK_EFFECT_TYPE, none), -EINVAL);
  EXPECT_EQ(sync.record(VEK_EFFECT_TYPE), nullptr);
}

TEST_F(PregainSynchronizerTest, CallsTheEffectOnlyThroughTheHookInsideRegister) {
  auto ctx = std::make_shared<EffectItfCtx>();
  ctx->ioHandle = 21;
  std::vector<int32_t> seen;
  // The hook holds a reference to the local seen, so it must not run after this test body. The
  // record has to be stored before the hook is called, or the lookup inside would fail.
  sync.setRegisterHook([&](const std::shared_ptr<EffectItfCtx>& registered) {
    seen.push_back(registered->ioHandle);
    EXPECT_EQ(sync.record(VEK_EFFECT_TYPE), registered);  // free to call back in
  });
  EXPECT_TRUE(seen.empty());
  sync.registerGlobalEffectImpl(VEK_EFFECT_TYPE, ctx);
  EXPECT_EQ(seen, std::vector<int32_t>{21});
  sync.unregisterGlobalEffectImpl(VEK_EFFECT_TYPE);
  EXPECT_EQ(seen, std::vector<int32_t>{21});
}

TEST_F(PregainSynchronizerTest, RegistersFromManyThreadsSafely) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      auto ctx = std::make_shared<EffectItfCtx>();
      ctx->ioHandle = t;
      for (int i = 0; i < 200; ++i) {
        PregainSynchronizer& s = PregainSynchronizer::getInstance();
        // Threads 0 and 2 compete for type 0, threads 1 and 3 for type 1.
        s.unregisterGlobalEffectImpl(t % 2);
        s.registerGlobalEffectImpl(t % 2, ctx);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads * 200 rounds * 2 calls = 1600. Both records exist at the end because each thread
  // follows its unregister with a register, so the last call for a type is a register.
  EXPECT_EQ(sync.calls().size(), 1600u);
  EXPECT_NE(sync.record(0), nullptr);
  EXPECT_NE(sync.record(1), nullptr);
}

}  // namespace
