#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utils/RefBase.h"

namespace {

using android::RefBase;
using android::sp;
using android::wp;

// Counts its constructions, first references and destructions.
struct Tracked : RefBase {
  explicit Tracked(std::atomic<int>* destroyedCount) : destroyed(destroyedCount) {}
  ~Tracked() override { destroyed->fetch_add(1); }
  void onFirstRef() override { ++firstRefs; }
  std::atomic<int>* destroyed;
  int firstRefs = 0;
};

TEST(RefBase, DestroyedExactlyWhenTheLastStrongReferenceGoes) {
  std::atomic<int> destroyed{0};
  sp<Tracked> first = sp<Tracked>::make(&destroyed);
  EXPECT_EQ(first->firstRefs, 1);
  EXPECT_EQ(first->getStrongCount(), 1);
  {
    sp<Tracked> second = first;
    sp<Tracked> third;
    third = second;
    EXPECT_EQ(first->getStrongCount(), 3);
  }
  EXPECT_EQ(destroyed.load(), 0);
  sp<Tracked> moved = std::move(first);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(moved->getStrongCount(), 1);
  moved = moved;  // self-assignment keeps the object
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(moved->firstRefs, 1);
  moved.clear();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBase, PromoteAnswersNullAfterTheLastStrongReference) {
  std::atomic<int> destroyed{0};
  sp<Tracked> strong = sp<Tracked>::make(&destroyed);
  wp<Tracked> weak = strong;
  wp<Tracked> weakCopy = weak;
  {
    sp<Tracked> promoted = weak.promote();
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(promoted, strong);
    EXPECT_EQ(strong->getStrongCount(), 2);
  }
  strong = nullptr;
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(weak.promote(), nullptr);
  EXPECT_EQ(weakCopy.promote(), nullptr);
  // The weak references outlive the object; dropping them frees its record
  // (the sanitizer build reports a leak or a use after free otherwise).
}

TEST(RefBase, PromotingAnObjectNeverStronglyHeldTakesTheFirstReference) {
  std::atomic<int> destroyed{0};
  auto* object = new Tracked(&destroyed);
  wp<Tracked> weak = object;
  sp<Tracked> strong = weak.promote();
  ASSERT_EQ(strong.get(), object);
  EXPECT_EQ(object->firstRefs, 1);
  strong.clear();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefBase, ConvertsToAStrongReferenceOfTheBase) {
  std::atomic<int> destroyed{0};
  sp<RefBase> base = sp<Tracked>::make(&destroyed);
  EXPECT_EQ(base->getStrongCount(), 1);
  base.clear();
  EXPECT_EQ(destroyed.load(), 1);
}

// Threads copy and drop their references while others promote weak ones, so
// that the last strong reference goes on any thread: every round destroys its
// object once, and the ThreadSanitizer build sees no race.
TEST(RefBase, RacingCopiesAndPromotionsDestroyOnce) {
  std::atomic<int> destroyed{0};
  constexpr int kRounds = 50, kCopiers = 2, kPromoters = 2, kSteps = 300;
  for (int round = 0; round < kRounds; ++round) {
    sp<Tracked> owner = sp<Tracked>::make(&destroyed);
    const wp<Tracked> weak = owner;
    std::vector<std::thread> threads;
    for (int t = 0; t < kCopiers; ++t) {
      threads.emplace_back([held = owner]() mutable {
        std::vector<sp<Tracked>> copies;
        for (int i = 0; i < kSteps; ++i) copies.push_back(held);
        held.clear();
        while (!copies.empty()) copies.pop_back();
      });
    }
    for (int t = 0; t < kPromoters; ++t) {
      threads.emplace_back([&weak] {
        for (int i = 0; i < kSteps; ++i) sp<Tracked> promoted = weak.promote();
      });
    }
    owner.clear();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(weak.promote(), nullptr);
  }
  EXPECT_EQ(destroyed.load(), kRounds);
}

}  // namespace
