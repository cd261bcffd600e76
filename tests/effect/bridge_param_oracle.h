// The core bridge's parameter table as tools/gen/bridge_param_table.py wrote
// it from the parameter table document: per code the count rule, the message
// of a refused count, the core call and the arguments it receives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vek::test {

struct OracleRule {
  enum Kind {
    kAny,            // any count
    kExactly,        // n == a
    kRange,          // a <= n <= b
    kPerBand,        // n == a * v[0] + b, v[0] >= 0
    kMoreThanFirst,  // n > v[0] >= 0
    kSets,           // n == a * v[0] + 2, v[1] == a, v[0] >= 0
    kBandRows,       // n == v[0] * (v[1] + 1) + 2, v[0] >= 0, v[1] >= 0
  };
  Kind kind;
  int64_t a;
  int64_t b;
};

// Arguments of a refusal message: the count received, the code's name, the
// code as a decimal integer, v[0], v[1] (0 when not received).
enum class OracleArg { kCount, kName, kCode, kFirst, kSecond };

// The received values as the oracle's expressions read them.
struct OracleValues {
  const int32_t* data;
  int64_t n;
  int64_t operator[](int64_t index) const { return data[index]; }
};

// One array argument as the recording core reports it.
struct ExpectedArray {
  enum Kind { kValuesFrom, kNull, kWords };
  Kind kind;
  int64_t offset = 0;          // kValuesFrom: the values from this index on
  std::vector<int64_t> words;  // kWords: exactly these
};

struct OracleCall {
  std::vector<int64_t> scalars;
  std::vector<ExpectedArray> arrays;

  void scalar(int64_t value) { scalars.push_back(value); }
  void valuesFrom(int64_t offset) { arrays.push_back({ExpectedArray::kValuesFrom, offset, {}}); }
  // A pointer array of size entries: the first used point into the values,
  // the others are null.
  template <class Offset>
  void pointerRows(int64_t size, int64_t used, Offset offset) {
    for (int64_t i = 0; i < size; ++i) {
      if (i < used) {
        valuesFrom(offset(i));
      } else {
        arrays.push_back({ExpectedArray::kNull, 0, {}});
      }
    }
  }
  // A word array of size entries: the first used taken from the values, the
  // others 0.
  template <class Word>
  void wordRows(int64_t size, int64_t used, Word word) {
    ExpectedArray array{ExpectedArray::kWords, 0, {}};
    for (int64_t i = 0; i < size; ++i) array.words.push_back(i < used ? word(i) : 0);
    arrays.push_back(std::move(array));
  }
};

struct OracleRow {
  const char* code;
  OracleRule rule;
  const char* message;  // null: every count is accepted
  std::vector<OracleArg> messageArgs;
  const char* call;  // the core call the row names; null: none
  std::vector<std::string> operations;  // bridge operations the row names: updateOutputMode, setMave
  OracleCall (*arguments)(const OracleValues& v);
};

inline const std::vector<OracleRow>& bridgeParamTable() {
  static const std::vector<OracleRow> rows = {
#include "bridge_param_table.inc"
  };
  return rows;
}

}  // namespace vek::test
