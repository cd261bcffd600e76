/*
 * Drives parameters through the bridge while a double of the core records the calls that arrive.
 * An oracle table gives, per code, the rule for the number of values, the expected core call with
 * its arguments, and the refusal message; value sets generated from the rule are sent, and the
 * recorded calls, log and parameter cache are compared with the table. Further tests cover the
 * codes with side effects, the readable codes and the dump of the cache. The double and two system
 * properties are shared by the tests, so the fixture resets them around each one, and a bridge is
 * opened before its calls are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/vek2_process.h"
#include "bridge_param_oracle.h"
#include "chain/buffer_provider.h"
#include "chain/param_names.h"
#include "chain/process_node.h"
#include "core_double.h"
#include "cutils/properties.h"
#include "dump_file.h"
#include "effect_log.h"
#include "log/log.h"
#include "log/log_capture.h"

namespace {

using movra::paramCode;
using movra::Vek2Process;
using vek::test::bridgeParamTable;
using vek::test::CoreArray;
using vek::test::CoreCall;
using vek::test::coreDouble;
using vek::test::ExpectedArray;
using vek::test::OracleArg;
using vek::test::OracleCall;
using vek::test::OracleRow;
using vek::test::OracleRule;
using vek::test::OracleValues;

// Serves twice: the bridge is constructed with this tag, and logged() searches for messages under
// it.
constexpr char kTag[] = "ZylVek2Process";

// Values in an exact-size heap array, so that the sanitizer build catches a
// read past the last one.
class HeapValues {
 public:
  explicit HeapValues(const std::vector<int32_t>& values)
      : mCount(static_cast<int>(values.size())), mData(new int32_t[values.size()]) {
    std::copy(values.begin(), values.end(), mData.get());
  }
  // The array dies with this object, which in BridgeParams::set is right after setParam returns.
  // Values read back from the cache later therefore have to be the bridge's own copy; a kept
  // pointer would read freed memory.
  const int32_t* data() const { return mData.get(); }
  int count() const { return mCount; }

 private:
  int mCount;
  std::unique_ptr<int32_t[]> mData;
};

// The code of a name, its first character in the lowest byte.
int32_t codeOf(const std::string& name) {
  // "dom" gives 0x64 | 0x6F << 8 | 0x6D << 16 = 0x006D6F64. The cast to unsigned char stops a
  // negative char from setting the higher bytes. Names have at most four characters, since a fifth
  // would be shifted by 32, the full width of the type.
  uint32_t code = 0;
  for (size_t i = 0; i < name.size(); ++i)
    code |= static_cast<uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return static_cast<int32_t>(code);
}

// n values: the leading ones given, the others distinct and of both signs,
// so that a wrong offset or a word changed on the way shows.
std::vector<int32_t> filled(int64_t n, const std::vector<int32_t>& leading) {
  std::vector<int32_t> values(static_cast<size_t>(n));
  for (size_t i = 0; i < values.size(); ++i) {
    const auto magnitude = static_cast<int32_t>(1000 + 7 * i);
    // filled(5, {3}) gives 3, -1007, 1014, -1021, 1028: the index decides both magnitude and sign,
    // and the given values take the place of the first ones.
    values[i] = i < leading.size() ? leading[i] : i % 2 != 0 ? -magnitude : magnitude;
  }
  return values;
}

// The valid value sets of a rule, with v[0] (and v[1]) the inner counts.
std::vector<std::vector<int32_t>> acceptedValues(const OracleRule& rule) {
  // For kPerBand a valid count is a * v[0] + b, for kSets a * v[0] + 2 with v[1] equal to a, for
  // kBandRows v[0] * (v[1] + 1) + 2, and for kMoreThanFirst anything above v[0]. An inner count of
  // zero is valid in these four, so each has such a set.
  const int64_t a = rule.a, b = rule.b;
  switch (rule.kind) {
    case OracleRule::kAny: return {filled(1, {-5}), filled(3, {})};
    case OracleRule::kExactly: return {filled(a, {})};
    case OracleRule::kRange: {
      std::vector<std::vector<int32_t>> sets;
      for (int64_t n = a; n <= b; ++n) sets.push_back(filled(n, {}));
      return sets;
    }
    case OracleRule::kPerBand: return {filled(b, {0}), filled(3 * a + b, {3})};
    // Seven values with a first one of 3 show that a surplus is allowed under this rule, unlike
    // the rules with an exact count.
    case OracleRule::kMoreThanFirst: return {filled(1, {0}), filled(4, {3}), filled(7, {3})};
    case OracleRule::kSets: {
      const auto setCount = [&](int32_t sets) { return filled(a * sets + 2, {sets, static_cast<int32_t>(a)}); };
      return {setCount(0), setCount(2), setCount(13)};
    }
    case OracleRule::kBandRows: {
      const auto rows = [](int32_t bands, int32_t channels) {
        // Three bands and two channels give 3 * 3 + 2 = 11 values, and two bands with thirteen
        // channels give 2 * 14 + 2 = 30. The product is formed in 64 bits.
        return filled(int64_t{bands} * (channels + 1) + 2, {bands, channels});
      };
      return {rows(0, 0), rows(3, 2), rows(2, 13)};
    }
  }
  return {};
}

// Value sets the rule refuses: one short, one over, wrong and negative inner
// counts.
std::vector<std::vector<int32_t>> refusedValues(const OracleRule& rule) {
  const int64_t a = rule.a, b = rule.b;
  const int32_t a32 = static_cast<int32_t>(a);
  switch (rule.kind) {
    // No count breaks this rule, so the caller's loop over refused sets has nothing to do.
    case OracleRule::kAny: return {};
    case OracleRule::kExactly:
      // The set that is one short is left out for a = 1: it would be empty, and setParam turns a
      // count of zero away earlier, with another message than the one in the oracle row.
      if (a > 1) return {filled(a - 1, {}), filled(a + 1, {})};
      return {filled(a + 1, {})};
    case OracleRule::kRange: return {filled(b + 1, {})};
    case OracleRule::kPerBand:
      // The set of a + b values with a first value of -1 is what a check using the magnitude of
      // the band count would let through.
      return {filled(3 * a + b - 1, {3}), filled(3 * a + b + 1, {3}), filled(4, {-1}), filled(a + b, {-1})};
    // The negative counts need a check of their own, because 3 > -1 and 1 > -1 both satisfy the
    // plain comparison.
    case OracleRule::kMoreThanFirst: return {filled(3, {3}), filled(3, {-1}), filled(1, {-1})};
    case OracleRule::kSets:
      // With a = 6, {2, 6} needs 14 values, so 13 and 15 are refused. The third set has the right
      // 14 but names 7 as its set size.
      return {filled(2 * a + 1, {2, a32}), filled(2 * a + 3, {2, a32}), filled(2 * a + 2, {2, a32 + 1}),
              filled(4, {-1, a32}), filled(1, {0})};
    case OracleRule::kBandRows:
      // {3, 2} needs 11 values, so 10 and 12 fail. The sets with negative counts marked below
      // match the formula arithmetically, so they are refused only if the signs are checked as
      // well.
      return {filled(10, {3, 2}), filled(12, {3, 2}), filled(5, {-1, 2}),
              filled(2, {3, -1}),   // 3 * 0 + 2
              filled(3, {-1, -2}),  // -1 * -1 + 2
              filled(1, {0})};
  }
  return {};
}

// One argument of a message: a text for %s, a number for %d, %i and %u.
struct MessageArg {
  std::string text;
  int64_t number = 0;
};

// The message as printf writes it, for the conversions the messages use.
std::string formatLike(const char* format, const std::vector<MessageArg>& arguments) {
  // Knows plain one-letter conversions: a width, a length modifier or a doubled percent sign would
  // be misread and use up an argument.
  std::string text;
  size_t next = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    // A percent sign at the very end stays as text, which also keeps the step to the next
    // character from passing the terminator.
    if (*p != '%' || p[1] == '\0') {
      text += *p;
      continue;
    }
    // An argument the table forgot prints as "?" or 0, so the expected message fails to match
    // instead of the vector being read past its end.
    const MessageArg arg = next < arguments.size() ? arguments[next++] : MessageArg{"?", 0};
    switch (*++p) {
      case 's': text += arg.text; break;
      // The stored number is cut to 32 bits first, so -1 prints as 4294967295 for %u and as -1 for
      // the signed conversions.
      case 'u': text += std::to_string(static_cast<uint32_t>(arg.number)); break;
      default: text += std::to_string(static_cast<int32_t>(arg.number)); break;
    }
  }
  return text;
}

// Builds the text a refusal must log, taking the arguments in the order the row lists them. The
// values must not be empty, since kFirst reads v[0].
std::string refusalMessage(const OracleRow& row, const std::vector<int32_t>& v) {
  std::vector<MessageArg> arguments;
  for (OracleArg arg : row.messageArgs) {
    switch (arg) {
      case OracleArg::kCount: arguments.push_back({"", static_cast<int64_t>(v.size())}); break;
      case OracleArg::kName: arguments.push_back({row.code, 0}); break;
      case OracleArg::kCode: arguments.push_back({"", codeOf(row.code)}); break;
      case OracleArg::kFirst: arguments.push_back({"", v[0]}); break;
      // With a single value there is no second one, and the message is expected to show 0 in its
      // place.
      case OracleArg::kSecond: arguments.push_back({"", v.size() >= 2 ? v[1] : 0}); break;
    }
  }
  return formatLike(row.message, arguments);
}

const OracleRow& oracleRow(const std::string& code) {
  for (const OracleRow& row : bridgeParamTable())
    if (row.code == code) return row;
  // The failure is recorded without stopping the test, and the first row is returned so that the
  // caller still holds a valid reference.
  ADD_FAILURE() << "no oracle row " << code;
  return bridgeParamTable().front();
}

// Recorded arguments are 64 bits wide, and a 32-bit word may arrive sign-extended or
// zero-extended: -1 and 4294967295 compare equal this way.
uint32_t low32(int64_t value) { return static_cast<uint32_t>(value); }

// A recorded call against the oracle's arguments: scalars and words bit for
// bit, arrays as the values from their offset on.
void expectArguments(const CoreCall& call, const OracleCall& expected, const std::vector<int32_t>& v) {
  // The size assertions guard the indexing below. In a helper they end this function and not the
  // calling test, which goes on with its next check.
  ASSERT_EQ(call.scalars.size(), expected.scalars.size()) << call.name;
  for (size_t i = 0; i < call.scalars.size(); ++i)
    EXPECT_EQ(low32(call.scalars[i]), low32(expected.scalars[i])) << call.name << " scalar " << i;
  ASSERT_EQ(call.arrays.size(), expected.arrays.size()) << call.name;
  for (size_t i = 0; i < call.arrays.size(); ++i) {
    const CoreArray& got = call.arrays[i];
    const ExpectedArray& want = expected.arrays[i];
    if (want.kind == ExpectedArray::kNull) {
      EXPECT_TRUE(got.null) << call.name << " array " << i;
      continue;
    }
    ASSERT_FALSE(got.null) << call.name << " array " << i;
    // Literal words are fixed by the oracle, so their number must match too, unlike the arrays
    // compared with the input values below.
    if (want.kind == ExpectedArray::kWords) {
      ASSERT_EQ(got.values.size(), want.words.size()) << call.name << " array " << i;
      for (size_t j = 0; j < got.values.size(); ++j)
        EXPECT_EQ(low32(got.values[j]), low32(want.words[j])) << call.name << " array " << i << " word " << j;
      continue;
    }
    // The length is the one the double recorded, and it must fit into the input from the offset
    // on. Without this check the loop below could read past v.
    ASSERT_LE(want.offset + static_cast<int64_t>(got.values.size()), static_cast<int64_t>(v.size()))
        << call.name << " array " << i;
    for (size_t j = 0; j < got.values.size(); ++j)
      EXPECT_EQ(low32(got.values[j]), low32(v[static_cast<size_t>(want.offset) + j]))
          << call.name << " array " << i << " value " << j;
  }
}

bool logged(const android::LogCapture& capture, int priority, const std::string& text) {
  return capture.contains(priority, kTag, text.c_str());
}

// The first scalar of the call is the mode, and the modes come back in the order they were sent,
// repeats included.
std::vector<int64_t> sentModes() {
  std::vector<int64_t> modes;
  for (const auto& call : coreDouble().callsNamed("vek_cpdp_output_mode_set")) modes.push_back(call.scalars[0]);
  return modes;
}

class BridgeParams : public ::testing::Test {
 protected:
  // The double may still hold state from outside this fixture, so it is cleared on the way in as
  // well as on the way out.
  BridgeParams() { coreDouble().reset(); }
  ~BridgeParams() override {
    coreDouble().reset();
    // The properties outlive the test object: a log level or tee setting left behind would change
    // what the next test finds in its log capture.
    property_set(movra::kLogLevelProperty, "");
    property_set(movra::kParamTeeProperty, "");
  }

  // An open bridge at 48 kHz, stereo to stereo, with the calls forgotten.
  static std::unique_ptr<Vek2Process> openBridge() {
    auto bridge = std::make_unique<Vek2Process>(true, false, kTag);
    EXPECT_EQ(bridge->init(), 0);
    // init makes calls of its own, such as the one for the output mode. Left in the record, they
    // would break the tests that compare the complete list of calls.
    coreDouble().clearCalls();
    return bridge;
  }
  static int set(Vek2Process& bridge, const char* code, const std::vector<int32_t>& values) {
    const HeapValues heap(values);
    return bridge.setParam(codeOf(code), heap.data(), heap.count());
  }
  // An empty answer means the code was not recorded, which is unambiguous because setParam accepts
  // no empty value list.
  static std::vector<int32_t> recorded(const Vek2Process& bridge, const char* code) {
    const movra::VekParamEntry* entry = bridge.paramCache().get(codeOf(code));
    if (entry == nullptr) return {};
    return std::vector<int32_t>(entry->values, entry->values + entry->count);
  }
  // Processes one block and answers the prepare call.
  static CoreCall prepareOfOneBlock(Vek2Process& bridge) {
    movra::ZylBufferProvider in, out;
    in.configure(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
    out.configure(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
    std::memset(in.data(), 0, 256 * in.frameSize());
    // Cleared after the setup, so that the first prepare call found below belongs to this block
    // and not to one processed earlier in the test.
    coreDouble().clearCalls();
    EXPECT_EQ(bridge.process(&in, &out), 0);
    // Without a prepare call, at(0) throws and the test fails here instead of reading a missing
    // element.
    return coreDouble().callsNamed("vek_cpdp_prepare").at(0);
  }
};

TEST_F(BridgeParams, EveryCodeMakesItsCallOnAValidCountAndNothingOnARefusedOne) {
  // Pins the size of the table, since a lost row would otherwise shrink the test without a
  // failure.
  ASSERT_EQ(bridgeParamTable().size(), 87u);
  for (const OracleRow& row : bridgeParamTable()) {
    // Whether these codes send an output mode depends on the values, so that call is filtered out
    // here; DomAndHvmChangeTheOutputModeSent checks it.
    const bool modeMayChange =
        std::find(row.operations.begin(), row.operations.end(), "updateOutputMode") != row.operations.end();
    const bool sendsMave = std::find(row.operations.begin(), row.operations.end(), "setMave") != row.operations.end();
    for (const auto& values : acceptedValues(row.rule)) {
      SCOPED_TRACE(std::string(row.code) + " with " + std::to_string(values.size()) + " values");
      // A new bridge for each value set: otherwise earlier parameters would already be in the
      // cache, and a mode kept from them could change the calls made.
      auto bridge = openBridge();
      ASSERT_EQ(set(*bridge, row.code, values), 0);
      std::vector<CoreCall> calls;
      for (CoreCall& call : coreDouble().calls())
        if (!modeMayChange || call.name != "vek_cpdp_output_mode_set") calls.push_back(std::move(call));
      // The expected order is the row's own call first and the steering call after it, and a row
      // with neither expects no call.
      std::vector<std::string> expectedNames;
      if (row.call != nullptr) expectedNames.push_back(row.call);
      if (sendsMave) expectedNames.push_back("vek_cpdp_mi2adaptive_virtualizer_steering_enable_set");
      std::vector<std::string> names;
      for (const CoreCall& call : calls) names.push_back(call.name);
      // Fatal on purpose: the accesses to calls[0] and calls.back() below rely on the lists being
      // equal.
      ASSERT_EQ(names, expectedNames);
      if (row.call != nullptr) {
        expectArguments(calls[0], row.arguments(OracleValues{values.data(), static_cast<int64_t>(values.size())}),
                        values);
      }
      if (sendsMave) {
        EXPECT_EQ(calls.back().scalars, (std::vector<int64_t>{values[0]}));  // a stereo input
      }
      EXPECT_EQ(recorded(*bridge, row.code), values);
    }
    for (const auto& values : refusedValues(row.rule)) {
      SCOPED_TRACE(std::string(row.code) + " refusing " + std::to_string(values.size()) + " values");
      auto bridge = openBridge();
      // Opened after the bridge, so messages from init cannot be taken for the refusal.
      android::LogCapture capture;
      // A refusal must leave nothing behind: the checks below want the logged reason, no core call
      // and an empty cache.
      EXPECT_EQ(set(*bridge, row.code, values), -EINVAL);
      EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, refusalMessage(row, values))) << refusalMessage(row, values);
      EXPECT_TRUE(coreDouble().calls().empty());
      EXPECT_EQ(bridge->paramCache().size(), 0u);
    }
  }
}

TEST_F(BridgeParams, AnUnknownCodeIsNotFoundAndNotRecorded) {
  property_set(movra::kLogLevelProperty, "3");
  auto bridge = openBridge();
  // The first two codes can be read through getParam but not set, and they get the same answer
  // here as a name no list holds.
  for (const char* code : {"ver", "vnbs", "vbon", "de", "zzzz"}) {
    android::LogCapture capture;
    EXPECT_EQ(set(*bridge, code, {1, 2}), -ENOENT) << code;
    EXPECT_TRUE(logged(capture, ANDROID_LOG_VERBOSE, std::string("parameter ") + code + " is not supported by VEK2"))
        << code;
  }
  EXPECT_TRUE(coreDouble().calls().empty());
  EXPECT_EQ(bridge->paramCache().size(), 0u);
}

TEST_F(BridgeParams, RefusesNullOrMissingValuesBeforeReadingOrLoggingThem) {
  property_set(movra::kLogLevelProperty, "4");
  auto bridge = openBridge();
  // One real value, so that the refusals with counts 0 and -1 come from the count and not from the
  // pointer.
  const int one[] = {1};
  for (const auto& [values, count] : {std::pair<const int*, int>{nullptr, 3}, {one, 0}, {one, -1}}) {
    android::LogCapture capture;
    // Calls setParam directly, because the set helper takes a vector and can pass neither a null
    // pointer nor a count that disagrees with its data.
    EXPECT_EQ(bridge->setParam(codeOf("qzle"), values, count), -EINVAL);
    // Exactly one record: with tracing turned up, a trace line written before the check would
    // appear here as a second one.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "setParam: Invalid input argument!"));
  }
  android::LogCapture capture;
  EXPECT_EQ(set(*bridge, "qzle", {1, 2, 3}), 0);
  // The verbose line shows the first and last value, the debug line the full list.
  EXPECT_TRUE(logged(capture, ANDROID_LOG_VERBOSE, "setParam(qzle = #3[1 ... 3])"));
  EXPECT_TRUE(logged(capture, ANDROID_LOG_DEBUG, "setParam(qzle = #3[1, 2, 3])"));
  EXPECT_TRUE(coreDouble().calls().size() == 1 && bridge->paramCache().size() == 1u);
}

// 32-bit products of these counts wrap to the number of values received; a
// single value has no v[1] to read.
TEST_F(BridgeParams, CountsThatWrapIn32BitsOrLackAnInnerCountAreRefused) {
  struct Row {
    const char* code;
    std::vector<int32_t> leading;
    int count;
    uint32_t wrapped;  // the rule's count in 32 bits
  };
  // For the first row 6 * 715827883 + 2 = 4294967300, which is 4 after wrapping, the very number
  // of values sent. The second wraps to 6 and the third to 91, while the fourth and fifth both
  // wrap to 5. A rule worked out in 32 bits would accept them and then read far past the array.
  const Row rows[] = {
      {"rssa", {715827883, 6}, 4, 6u * 715827883u + 2u},
      {"aobs", {20, 214748364}, 6, 20u * (214748364u + 1u) + 2u},
      {"ceqt", {27709467, 155}, 91, 155u * 27709467u + 2u},
      {"arbs", {1073741825}, 5, 4u * 1073741825u + 1u},
      {"pobs", {330382100}, 5, 13u * 330382100u + 1u},
      {"rssa", {0}, 1, 2u},
      {"aobs", {0}, 1, 2u},
      {"ceqt", {0}, 1, 2u},
  };
  for (const Row& row : rows) {
    if (row.leading.size() > 1) {
      EXPECT_EQ(row.wrapped, static_cast<uint32_t>(row.count)) << row.code;
    }
    const std::vector<int32_t> values = filled(row.count, row.leading);
    auto bridge = openBridge();
    android::LogCapture capture;
    EXPECT_EQ(set(*bridge, row.code, values), -EINVAL) << row.code << " " << row.count;
    EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, refusalMessage(oracleRow(row.code), values)))
        << refusalMessage(oracleRow(row.code), values);
    EXPECT_TRUE(coreDouble().calls().empty()) << row.code;
    EXPECT_EQ(bridge->paramCache().size(), 0u) << row.code;
  }
}

TEST_F(BridgeParams, AMixMatrixLongerThanTheValuesIsRefusedUnread) {
  auto bridge = openBridge();
  android::LogCapture capture;
  // After the three device fields comes mode 10 with a claimed length of INT32_MAX and two values
  // left. Adding that length to the position would overflow 32 bits. The bad matrix is dropped
  // while the parameter itself still succeeds.
  EXPECT_EQ(set(*bridge, "dom", {1, 0, 1, 10, INT32_MAX, 5, 6}), 0);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "Mix matrix is not correct"));
  EXPECT_EQ(bridge->getMixMatrix(10), nullptr);
  EXPECT_EQ(bridge->outputMode(), 10);  // with the default matrix
}

TEST_F(BridgeParams, DomSetsTheDeviceFieldsAndReplacesTheMatrices) {
  using Matrices = std::map<int32_t, std::vector<int32_t>>;
  const std::vector<int32_t> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The layout is three device fields, then per matrix its mode, its length and that many
  // coefficients; here 5 + 12 = 17 values.
  std::vector<int32_t> withMatrix = {1, 0, 1, 10, 12};
  withMatrix.insert(withMatrix.end(), twelve.begin(), twelve.end());
  struct Row {
    std::vector<int32_t> values;
    Vek2Process::OutputDevice device;
    Matrices matrices;
    int priority;  // of the message below
    std::string message;
  };
  // Missing device fields become zero, as in {1, 1} giving {1, 1, 0}. When a mode appears twice
  // the later matrix wins, so mode 10 ends with {9} and not {5}. A bad length ends the parsing but
  // keeps the matrices read before it, and a single trailing value is ignored without an error.
  const std::vector<Row> rows = {
      {{0}, {0, 0, 0}, {}, ANDROID_LOG_DEBUG, "There's no mix matrix"},
      {{1, 1}, {1, 1, 0}, {}, ANDROID_LOG_DEBUG, "There's no mix matrix"},
      {{1, 0, 1, 4, 5}, {1, 0, 1}, {}, ANDROID_LOG_ERROR, "Mix matrix is not correct"},
      {withMatrix, {1, 0, 1}, {{10, twelve}}, ANDROID_LOG_DEBUG,
       "Got VEK mix matrix (length=12) for processing mode 10"},
      {{1, 0, 1, 10, 1, 5, 11, 2, 6, 7, 10, 1, 9}, {1, 0, 1}, {{10, {9}}, {11, {6, 7}}}, ANDROID_LOG_DEBUG,
       "Got VEK mix matrix (length=2) for processing mode 11"},
      {{1, 0, 1, 10, 1, 5, 0, 3, 1}, {1, 0, 1}, {{10, {5}}}, ANDROID_LOG_ERROR, "Mix matrix is not correct"},
      {{1, 0, 1, 10, -1, 5}, {1, 0, 1}, {}, ANDROID_LOG_ERROR, "Mix matrix is not correct"},
      {{1, 0, 1, 10, 1, 5, 3}, {1, 0, 1}, {{10, {5}}}, ANDROID_LOG_DEBUG,
       "Got VEK mix matrix (length=1) for processing mode 10"},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    auto bridge = openBridge();
    // Kept from before: a matrix for mode 0 and the fields {1, 0, 0}.
    ASSERT_EQ(set(*bridge, "dom", {1, 0, 0, 0, 2, 16384, 16384}), 0);
    android::LogCapture capture;
    EXPECT_EQ(set(*bridge, "dom", row.values), 0) << "row " << r;
    const auto device = bridge->outputDevice();
    EXPECT_EQ((std::vector<int32_t>{device.virtualizerOn, device.headphoneOutput, device.speakerPair}),
              (std::vector<int32_t>{row.device.virtualizerOn, row.device.headphoneOutput, row.device.speakerPair}))
        << "row " << r;
    Matrices kept;
    // A null pointer means that no matrix is kept for the mode. The one stored earlier for mode 0
    // must be gone after each row.
    for (int32_t mode = 0; mode < 16; ++mode)
      if (const auto* matrix = bridge->getMixMatrix(mode)) kept[mode] = *matrix;
    EXPECT_EQ(kept, row.matrices) << "row " << r;
    EXPECT_TRUE(logged(capture, row.priority, row.message)) << "row " << r;
    // The cache holds the values as they were sent, even where a matrix in them was rejected.
    EXPECT_EQ(recorded(*bridge, "dom"), row.values) << "row " << r;
  }
}

// The output mode follows dom and hvm; a matrix kept for the mode reaches
// the core with it.
TEST_F(BridgeParams, DomAndHvmChangeTheOutputModeSent) {
  auto bridge = openBridge();
  ASSERT_EQ(set(*bridge, "dom", {1, 1, 0}), 0);
  ASSERT_EQ(set(*bridge, "hvm", {2}), 0);
  ASSERT_EQ(set(*bridge, "hvm", {1}), 0);
  ASSERT_EQ(set(*bridge, "dom", {1, 0, 1, 10, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0);
  // Headphone output chooses 8, hvm 2 turns it into 9 and hvm 1 back into 8, and the speaker pair
  // chooses 10. Each change is sent once, in this order.
  EXPECT_EQ(sentModes(), (std::vector<int64_t>{8, 9, 8, 10}));
  const auto sent = coreDouble().callsNamed("vek_cpdp_output_mode_set").back();
  EXPECT_EQ(sent.arrays[0], (CoreArray{false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}));
  const auto hvm = coreDouble().callsNamed("vek_cpdp_headphone_virtualizer_mode_set");
  ASSERT_EQ(hvm.size(), 2u);
  EXPECT_EQ(hvm[0].scalars, (std::vector<int64_t>{2}));
}

TEST_F(BridgeParams, TheRegulatorAndOptimizerArraysStayWithinTheirCoreLimits) {
  auto bridge = openBridge();
  // Five sets of six: the core takes four, through four pointers.
  const std::vector<int32_t> sets = filled(32, {5, 6});
  ASSERT_EQ(set(*bridge, "rssa", sets), 0);
  const CoreCall rssa = coreDouble().callsNamed("vek_cpdp_regulator_sibilance_suppress_amounts_set").at(0);
  EXPECT_EQ(rssa.scalars, (std::vector<int64_t>{4}));
  ASSERT_EQ(rssa.arrays.size(), 4u);
  // The sets start after the two leading counts, so the fourth one begins at 2 + 3 * 6 = 20 and
  // ends before 26.
  EXPECT_EQ(rssa.arrays[3].values, (std::vector<int64_t>(sets.begin() + 20, sets.begin() + 26)));
  // Six amounts: the count sent is four.
  ASSERT_EQ(set(*bridge, "arsa", filled(7, {6})), 0);
  EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_regulator_stress_amount_set").at(0).scalars,
            (std::vector<int64_t>{4}));
  // Two channels of 30 bands (beyond 20): ten null rows.
  ASSERT_EQ(set(*bridge, "aobs", filled(30 * 3 + 2, {30, 2})), 0);
  // 30 * 3 + 2 = 92 values hold three rows of 30. The call has thirteen row pointers, so indices 3
  // to 12 must be null, and the last filled row keeps its full 30 values.
  const CoreCall aobs = coreDouble().callsNamed("vek_cpdp_audio_optimizer_bands_set").at(0);
  ASSERT_EQ(aobs.arrays.size(), 13u);
  for (size_t i = 3; i < 13; ++i) EXPECT_TRUE(aobs.arrays[i].null) << i;
  EXPECT_EQ(aobs.arrays[2].values.size(), 30u);
}

TEST_F(BridgeParams, DrcmSwitchesTheCustomProfileAndDmcTheDownmix) {
  auto bridge = openBridge();
  const std::vector<int32_t> profile = filled(17, {-20});
  android::LogCapture capture;
  ASSERT_EQ(set(*bridge, "drcm", profile), 0);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_DEBUG, "Get valid custom DRC meta data"));
  ASSERT_EQ(set(*bridge, "dmc", {1, 2, 3, 4}), 0);
  CoreCall prepare = prepareOfOneBlock(*bridge);
  // The second array of the prepare call carries the dmc values and the third the custom profile,
  // which is null when none is active.
  EXPECT_EQ(prepare.arrays[1], (CoreArray{false, {1, 2, 3, 4}}));
  EXPECT_EQ(prepare.arrays[2], (CoreArray{false, std::vector<int64_t>(profile.begin(), profile.end())}));

  // This set of sixteen values starts with 1000 where the earlier seventeen started with -20. It
  // is accepted and recorded, yet it removes the custom profile, so success from setParam does not
  // mean that a profile is active.
  ASSERT_EQ(set(*bridge, "drcm", filled(16, {})), 0);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_DEBUG, "No custom DRC meta data"));
  EXPECT_EQ(recorded(*bridge, "drcm"), filled(16, {}));
  // The refused dmc comes between two valid ones, and the values sent after it must still reach
  // the next prepare.
  EXPECT_EQ(set(*bridge, "dmc", {5, 6, 7}), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR,
                     "Invalid values length 3 for parameter " + std::to_string(paramCode("dmc")) + "!"));
  ASSERT_EQ(set(*bridge, "dmc", {5, 6, 7, 8}), 0);
  prepare = prepareOfOneBlock(*bridge);
  EXPECT_EQ(prepare.arrays[1], (CoreArray{false, {5, 6, 7, 8}}));
  EXPECT_TRUE(prepare.arrays[2].null);
}

TEST_F(BridgeParams, WithNoCoreOpenParametersAreCheckedAndRecordedForTheNextOpen) {
  Vek2Process bridge(true, false, kTag);
  EXPECT_EQ(set(bridge, "deon", {1}), 0);
  // The count is checked without a core too, so this set is refused and the cache ends with five
  // entries after six calls.
  EXPECT_EQ(set(bridge, "gebs", {2, 100}), -EINVAL);
  EXPECT_EQ(set(bridge, "dom", {1, 0, 1}), 0);
  EXPECT_EQ(set(bridge, "hvm", {2}), 0);
  EXPECT_EQ(set(bridge, "mave", {1}), 0);
  EXPECT_EQ(set(bridge, "dmc", {1, 2, 3, 4}), 0);
  EXPECT_TRUE(coreDouble().calls().empty());
  EXPECT_EQ(bridge.paramCache().size(), 5u);
  EXPECT_EQ(recorded(bridge, "mave"), (std::vector<int32_t>{1}));
  int vnbs[61] = {};
  int count = 61;
  // 61 words is the size that works with an open core, so the failure comes from there being no
  // core to ask. The version below needs none.
  EXPECT_EQ(bridge.getParam(codeOf("vnbs"), vnbs, &count), -EINVAL);
  int ver[5] = {};
  count = 5;
  EXPECT_EQ(bridge.getParam(codeOf("ver"), ver, &count), 0);
  // The first open sends the output mode the recorded device fields choose.
  ASSERT_EQ(bridge.init(), 0);
  // The recorded speaker pair selects mode 10. The recorded hvm of 2 does not lead to 9, because
  // the headphone field is 0.
  EXPECT_EQ(sentModes(), (std::vector<int64_t>{10}));
}

TEST_F(BridgeParams, VerAnswersTheVersionTextWhenItFits) {
  auto bridge = openBridge();
  const std::string text = "VEK2vKELVA v1.6.1";
  // The text has 17 characters and needs 18 bytes with its terminator. Four words hold 16 and are
  // too few, five hold 20 and are enough, and six show that a larger buffer is accepted.
  for (int words : {4, 5, 6}) {
    // Each byte of the fill is 0x5A, so a byte that was not written can be told from text and from
    // a terminator.
    std::vector<int> values(static_cast<size_t>(words), 0x5A5A5A5A);
    int count = words;
    android::LogCapture capture;
    const int result = bridge->getParam(codeOf("ver"), values.data(), &count);
    EXPECT_EQ(count, words);
    if (words < 5) {
      EXPECT_EQ(result, -EINVAL);
      EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "Invalid values length 4 for parameter ver!"));
      EXPECT_EQ(values, std::vector<int>(4, 0x5A5A5A5A)) << "nothing written";
      continue;
    }
    EXPECT_EQ(result, 0);
    const char* bytes = reinterpret_cast<const char*>(values.data());
    EXPECT_EQ(std::string(bytes), text);
    // Bytes 0 to 17 are the text and its terminator, so bytes 18 and 19, the rest of the fifth
    // word, must keep the fill.
    EXPECT_EQ(std::memcmp(bytes + 18, "\x5A\x5A", 2), 0) << "nothing past the terminator";
  }
}

TEST_F(BridgeParams, VnbsReadsTheVisualizerBandsIntoSixtyOneWords) {
  auto bridge = openBridge();
  std::vector<int> values(61, -1);
  // One word for the number of bands and three groups of twenty: 1 + 3 * 20 = 61. The groups start
  // at words 1, 21 and 41.
  int count = 61;
  ASSERT_EQ(bridge->getParam(codeOf("vnbs"), values.data(), &count), 0);
  EXPECT_EQ(values[0], 20);
  for (int b = 0; b < 20; ++b) {
    EXPECT_EQ(values[static_cast<size_t>(1 + b)], 100 * (b + 1));
    EXPECT_EQ(values[static_cast<size_t>(21 + b)], -b);
    EXPECT_EQ(values[static_cast<size_t>(41 + b)], b);
  }
  count = 60;
  android::LogCapture capture;
  EXPECT_EQ(bridge->getParam(codeOf("vnbs"), values.data(), &count), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "Invalid values length 60 for parameter vnbs!"));
  // dom can be set and still cannot be read back through getParam. The refusal names the code, not
  // the length.
  EXPECT_EQ(bridge->getParam(codeOf("dom"), values.data(), &count), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "parameter dom is NOT retrievable!"));
  EXPECT_EQ(bridge->getParam(codeOf("ver"), nullptr, &count), -EINVAL);
  EXPECT_EQ(bridge->getParam(codeOf("ver"), values.data(), nullptr), -EINVAL);
  EXPECT_TRUE(logged(capture, ANDROID_LOG_ERROR, "getParam: Invalid input argument!"));
  // One call in total: the refused reads, including the one with 60 words, must not have reached
  // the core.
  EXPECT_EQ(coreDouble().callsNamed("vek_cpdp_vis_bands_get").size(), 1u);
}

// The dump of the bridge's cache: what setParam accepted, in id order.
class BridgeParamDump : public BridgeParams {
 protected:
  vek::test::DumpFile mFile{"bridge_params"};
};

TEST_F(BridgeParamDump, WritesTheAcceptedParametersAsTheTeePropertySays) {
  // The parameters are sent in another order than their ids, and two of the five are refused, so
  // the dump has to sort the entries and leave those two out.
  auto bridge = openBridge();
  ASSERT_EQ(set(*bridge, "qzle", {1, 2, 3}), 0);
  ASSERT_EQ(set(*bridge, "dom", {1}), 0);
  ASSERT_EQ(set(*bridge, "aron", {0, -7}), 0);
  ASSERT_EQ(set(*bridge, "gebs", {2, 100, 200}), -EINVAL);
  ASSERT_EQ(set(*bridge, "xyz", {1}), -ENOENT);
  // Ids: "dom" 0x006D6F64 < "qzle" 0x656C7A71 < "aron" 0x6E6F7261.
  const std::string file = "dom=1\nqzle=1,2,3\naron=0,-7\n";
  const std::vector<std::string> log = {"Effect dumpParams(dom = #1[1])", "Effect dumpParams(qzle = #3[1, 2, 3])",
                                        "Effect dumpParams(aron = #2[0, -7])"};
  for (const char* tee : {"0", "1", "2", "3"}) {
    // Removed in each round, so that the file's existence shows what this round did and not an
    // earlier one.
    mFile.remove();
    ASSERT_EQ(property_set(movra::kParamTeeProperty, tee), 0);
    android::LogCapture capture;
    EXPECT_EQ(bridge->dumpParams(mFile.path().c_str()), 0) << tee;
    // Bit 0 of the property turns on the file and bit 1 the log: "3" writes both, and "0" writes
    // neither yet still returns 0.
    const bool toFile = (tee[0] - '0') & 1, toLog = (tee[0] - '0') & 2;
    EXPECT_EQ(mFile.exists(), toFile) << tee;
    if (toFile) {
      EXPECT_EQ(mFile.text(), file) << tee;
    }
    EXPECT_EQ(vek::test::dumpLogLines(capture), toLog ? log : std::vector<std::string>{}) << tee;
  }
  // The directory in this path does not exist, so the file cannot be created. The tee is set to
  // file output, since the open would not be attempted with the file bit off.
  const std::string unopenable = mFile.path() + ".missing/effect_params.txt";
  ASSERT_EQ(property_set(movra::kParamTeeProperty, "1"), 0);
  EXPECT_EQ(bridge->dumpParams(unopenable.c_str()), -EINVAL);
}

TEST_F(BridgeParamDump, AnEmptyCacheWritesNoFile) {
  auto bridge = openBridge();
  ASSERT_EQ(set(*bridge, "gebs", {2, 100, 200}), -EINVAL);
  // Both outputs are enabled, so the missing file can only come from the cache being empty, which
  // counts as success.
  ASSERT_EQ(property_set(movra::kParamTeeProperty, "3"), 0);
  EXPECT_EQ(bridge->dumpParams(mFile.path().c_str()), 0);
  EXPECT_FALSE(mFile.exists());
}

// One channel of the complex equalizer is 157 words: logged when accepted
// and when dumped, in rows of 80 and 77 values.
TEST_F(BridgeParamDump, LogsTheComplexEqualizerInRowsOfEighty) {
  auto bridge = openBridge();
  const std::vector<int32_t> ceqt = filled(157, {1, 155});
  std::string first = "Effect dumpParams(ceqt = #157[", second = "  ceqt continue:     ";
  // The first row ends in a bare comma because the list goes on; the closing brackets come after
  // value 156 in the second.
  for (size_t i = 0; i < 80; ++i) first += std::to_string(ceqt[i]) + (i < 79 ? ", " : ",");
  for (size_t i = 80; i < 157; ++i) second += std::to_string(ceqt[i]) + (i < 156 ? ", " : ",])");
  android::LogCapture capture;
  ASSERT_EQ(set(*bridge, "ceqt", ceqt), 0);
  EXPECT_EQ(vek::test::dumpLogLines(capture), (std::vector<std::string>{first, second}));
  // The list must not appear in its unbroken one-line form as well, which would log the same
  // values twice.
  EXPECT_FALSE(logged(capture, ANDROID_LOG_DEBUG, movra::vekParamValueList(codeOf("ceqt"), ceqt.data(), 157).c_str()));
  // Drops the rows logged by setParam; otherwise the dump's identical rows would come on top of
  // them and the comparison would see four lines.
  capture.clear();
  ASSERT_EQ(property_set(movra::kParamTeeProperty, "2"), 0);
  EXPECT_EQ(bridge->dumpParams(mFile.path().c_str()), 0);
  EXPECT_EQ(vek::test::dumpLogLines(capture), (std::vector<std::string>{first, second}));
}

}  // namespace
