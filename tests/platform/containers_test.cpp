/*
 * Drives the platform's vector, sorted vector and keyed vector in step with std::vector, std::set
 * and std::map, and compares both return values and contents. In the random tests the expected
 * result is worked out from the model before either side changes, then the same operation is
 * applied to both. Fixed seeds make a failing step number reproducible. The last two tests use
 * fixed inputs for bad ranges and for reads that must end the process.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "utils/KeyedVector.h"
#include "utils/SortedVector.h"
#include "utils/Vector.h"

namespace {

using android::KeyedVector;
using android::SortedVector;
using android::Vector;

// A seeded sequence of adds, replacements and removals applied to the platform
// container and to the standard one it models; the two must agree after every
// step.
constexpr int kSteps = 3000;
constexpr int kKeys = 64;  // small, so that keys repeat and removals hit

TEST(Containers, VectorFollowsStdVector) {
  std::mt19937 random(18);
  Vector<int> vector;
  std::vector<int> model;
  for (int step = 0; step < kSteps; ++step) {
    const int value = static_cast<int>(random() % 1000);
    // While the model has elements the index is below its size, so these steps stay in range; on
    // an empty model it is 0, which is valid for an insert but not for a replacement or removal.
    const size_t index = model.empty() ? 0 : random() % model.size();
    switch (random() % 4) {
      case 0:
        // The return value is the new element's index, which equals the size before the add, so
        // the model may grow only after this line.
        EXPECT_EQ(vector.add(value), static_cast<ssize_t>(model.size()));
        model.push_back(value);
        break;
      case 1:
        EXPECT_EQ(vector.insertAt(value, index), static_cast<ssize_t>(index));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(index), value);
        break;
      case 2:
        if (model.empty()) {
          EXPECT_EQ(vector.replaceAt(value, 0), android::BAD_INDEX);
        } else {
          EXPECT_EQ(vector.replaceAt(value, index), static_cast<ssize_t>(index));
          model[index] = value;
        }
        break;
      default:
        if (model.empty()) {
          EXPECT_EQ(vector.removeAt(0), android::BAD_INDEX);
        } else {
          EXPECT_EQ(vector.removeAt(index), static_cast<ssize_t>(index));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    ASSERT_EQ(std::vector<int>(vector.begin(), vector.end()), model) << "step " << step;
  }
}

TEST(Containers, SortedVectorFollowsStdSet) {
  std::mt19937 random(1818);
  SortedVector<int> sorted;
  std::set<int> model;
  for (int step = 0; step < kSteps; ++step) {
    const int value = static_cast<int>(random() % kKeys);
    // For a present value this is its index, for an absent one the place it would take: with {3,
    // 8, 20}, 8 gives 1 and 9 gives 2. One number therefore serves both add and remove.
    const auto expectedIndex = static_cast<ssize_t>(
        std::distance(model.begin(), model.lower_bound(value)));
    const bool present = model.count(value) != 0;
    // Two adds to one removal leave about two thirds of the keys present, so repeated adds and
    // failed removals both keep occurring.
    if (random() % 3 != 0) {
      EXPECT_EQ(sorted.add(value), expectedIndex);
      model.insert(value);
    } else {
      EXPECT_EQ(sorted.remove(value), present ? expectedIndex : android::NAME_NOT_FOUND);
      model.erase(value);
    }
    // The index computed before the change still holds, because adding or removing a value moves
    // nothing in front of it.
    EXPECT_EQ(sorted.indexOf(value), model.count(value) != 0 ? expectedIndex
                                                              : android::NAME_NOT_FOUND);
    ASSERT_EQ(std::vector<int>(sorted.begin(), sorted.end()),
              std::vector<int>(model.begin(), model.end()))
        << "step " << step;
  }
}

TEST(Containers, KeyedVectorFollowsStdMap) {
  std::mt19937 random(181818);
  KeyedVector<int, int> keyed;
  std::map<int, int> model;
  for (int step = 0; step < kSteps; ++step) {
    // Keys run from -32 to 31, so the order across zero is covered too.
    const int key = static_cast<int>(random() % kKeys) - kKeys / 2;
    const int value = static_cast<int>(random());
    const auto expectedIndex = static_cast<ssize_t>(
        std::distance(model.begin(), model.lower_bound(key)));
    const bool present = model.count(key) != 0;
    if (random() % 3 != 0) {
      // A present key gets its value replaced.
      EXPECT_EQ(keyed.add(key, value), expectedIndex);
      model[key] = value;
    } else {
      EXPECT_EQ(keyed.removeItem(key), present ? expectedIndex : android::NAME_NOT_FOUND);
      model.erase(key);
    }
    // Sizes must agree before the loop, since it indexes the container by the model's length.
    ASSERT_EQ(keyed.size(), model.size()) << "step " << step;
    size_t index = 0;
    for (const auto& [modelKey, modelValue] : model) {
      ASSERT_EQ(keyed.keyAt(index), modelKey) << "step " << step;
      ASSERT_EQ(keyed.valueAt(index), modelValue) << "step " << step;
      ASSERT_EQ(keyed.indexOfKey(modelKey), static_cast<ssize_t>(index));
      ASSERT_EQ(keyed.valueFor(modelKey), modelValue);
      ++index;
    }
    if (model.count(key) == 0) {
      // Just the sign is checked, so any negative result counts as absent.
      EXPECT_LT(keyed.indexOfKey(key), 0);
    }
  }
}

TEST(Containers, RangeRemovalOutsideTheContentsChangesNothing) {
  Vector<int> vector;
  vector.add(1);
  vector.add(2);
  // Start 1 with count 2 would end at 3, past the size of 2. The next call is refused for its
  // start alone, although its count is zero.
  EXPECT_EQ(vector.removeItemsAt(1, 2), android::BAD_INDEX);
  EXPECT_EQ(vector.removeItemsAt(3, 0), android::BAD_INDEX);
  EXPECT_EQ(vector.insertAt(5, 3), android::BAD_INDEX);
  EXPECT_EQ(vector.size(), 2u);
  EXPECT_EQ(vector.removeItemsAt(0, 2), 0);
  EXPECT_TRUE(vector.isEmpty());
}

TEST(ContainersDeathTest, ReadingPastTheEndIsFatal) {
  Vector<int> vector;
  vector.add(1);
  // The statement runs in a child process, so the parent's vector survives; the pattern is matched
  // against the child's error output.
  EXPECT_DEATH(vector.itemAt(1), "Vector::itemAt: index 1 out of range \\(size 1\\)");
  KeyedVector<int, int> keyed;
  keyed.add(3, 4);
  // The index in the message is the place key 5 would take after key 3, not the key itself.
  EXPECT_DEATH(keyed.valueFor(5), "index 1 out of range \\(size 1\\)");
}

}  // namespace
