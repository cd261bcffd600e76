// The bridge's parameter table: every product parameter code with the number
// of values it takes, the message that refuses another number, and the core
// call or bridge operation it makes. Counts are checked in 64 bits and inner
// counts (bands, channels, sets) must not be negative, so that a count that
// passes keeps every array the call reads inside the received values. Value
// ranges are the core setters' business; words go to unsigned arguments bit
// for bit.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "chain/param_names.h"
#include "effect_log.h"
#include "vek2_process.h"

namespace movra {
namespace {

using android::String8;

// setParam logs every call with its values only from this level on.
constexpr int kLogParamCalls = 4;
// The core keeps at most this many output channels, and of the regulator's
// stress amounts and sibilance sets at most 4.
constexpr int kMaxOutputChannels = 12;
// Typed int32_t so that std::min can compare it directly with a received count.
constexpr int32_t kMaxRegulatorSets = 4;
// One band count and three lists of 20 values: 1 + 3 * 20.
constexpr int kVisBandValues = 61;

// Conversion modulo 2^32: -1 arrives at the core as 4294967295, and it is the setter that judges
// it.
uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }
// Views the received values in place without a copy; signed and unsigned forms of the same integer
// type may alias.
const uint32_t* words(const int32_t* values) { return reinterpret_cast<const uint32_t*>(values); }
// The values from offset on; offset is inside the values once the count holds.
const int32_t* from(const int32_t* values, int64_t offset) { return values + static_cast<ptrdiff_t>(offset); }

// How many values a code takes: n values are received, v[0] and v[1] are the
// inner counts a rule uses.
struct CountRule {
  // The kinds describe the layouts in which the table's parameters arrive. Where a kind uses v[0]
  // or v[1], these are leading values that say how long the rest must be.
  enum Kind {
    kAny,            // n >= 1
    kExactly,        // n == a
    kUpTo,           // 1 <= n <= a
    kPerBand,        // n == a * v[0] + b
    kMoreThanFirst,  // n > v[0]
    kSets,           // n == a * v[0] + 2 and v[1] == a
    kBandRows,       // n == v[0] * (v[1] + 1) + 2
  };
  Kind kind = kAny;
  // Both numbers mean something only together with the kind; kinds that do not mention them ignore
  // them.
  int64_t a = 0;
  int64_t b = 0;
};

// Needs n >= 1, which setParam has checked, because v[0] is read for every kind. v[1] is read only
// after n >= 2 is known.
bool countHolds(const CountRule& rule, const int32_t* v, int n) {
  // Widened before any product. With 13 values per band, a band count of 330382100 would wrap in
  // 32 bits to 4 + 1 and match a call of five values.
  const int64_t first = v[0];
  switch (rule.kind) {
    case CountRule::kAny: return true;
    case CountRule::kExactly: return n == rule.a;
    case CountRule::kUpTo: return n <= rule.a;
    // For `gebs`, 20 bands need 2 * 20 + 1 = 41 values. Zero bands are allowed and need just the
    // count itself.
    case CountRule::kPerBand: return first >= 0 && n == rule.a * first + rule.b;
    // A count of 2 needs at least three values; further ones are accepted.
    case CountRule::kMoreThanFirst: return first >= 0 && n > first;
    // For `rssa`, three sets need 6 * 3 + 2 = 20 values, and the second value has to state the set
    // size, 6.
    case CountRule::kSets: return n >= 2 && first >= 0 && v[1] == rule.a && n == rule.a * first + 2;
    // 20 bands and two channels need 20 * 3 + 2 = 62 values: two counts, one shared row and one
    // row per channel. The 64-bit 1 keeps the sum from overflowing when v[1] is the largest int.
    case CountRule::kBandRows: return n >= 2 && first >= 0 && v[1] >= 0 && n == first * (v[1] + int64_t{1}) + 2;
  }
  return false;
}

// The messages of a refused count, each with its further arguments.
enum class CountMessage { kLength, kBands, kChannels, kSibilanceSets, kBandRows, kEqualizerRecords, kCode };

// Only reports; setParam returns the error. v must hold at least one value, since several messages
// print v[0].
void logWrongCount(const char* tag, CountMessage message, int id, const int32_t* v, int n) {
  const String8 name = vekParamName(id);
  // The refused call may have brought a single value, and then v[1] lies outside the array.
  const int32_t second = n >= 2 ? v[1] : 0;  // shown as 0 when not received
  switch (message) {
    case CountMessage::kLength:
      logError(tag, "Invalid values length %i for parameter %s!", n, name.c_str());
      break;
    case CountMessage::kBands:
      logError(tag, "Invalid values length %i for parameter %s with nBands %u!", n, name.c_str(), word(v[0]));
      break;
    case CountMessage::kChannels:
      logError(tag, "Invalid values length %i for parameter %s with nChs %d!", n, name.c_str(), v[0]);
      break;
    case CountMessage::kSibilanceSets:
      logError(tag, "Invalid values length %i for parameter %s with channels %d and ap_amounts %d!", n, name.c_str(),
               v[0], second);
      break;
    case CountMessage::kBandRows:
      logError(tag, "Invalid values length %i for parameter %s with nBands %d and channels %d!", n, name.c_str(), v[0],
               second);
      break;
    case CountMessage::kEqualizerRecords:
      logError(tag,
               "Invalid values length %i for parameter %s with channels %d and nParams(gains plus headroom) %d!", n,
               name.c_str(), v[0], second);
      break;
    // Prints the code as a number, where the other messages use its name.
    case CountMessage::kCode:
      logError(tag, "Invalid values length %i for parameter %i!", n, id);
      break;
  }
}

// A core call made of the received values; the count holds.
using CoreCall = void (*)(vek_cpdp_state* core, const int32_t* v, int n);

// What the bridge itself does with a parameter, after the core call.
enum class BridgeOperation { kNone, kHeadphoneVirtualizerMode, kMave, kOutputDevice, kCustomDrc, kDownmix, kLongDump };

// One parameter's whole treatment. setParam goes through a row in order: the count is checked, the
// message is used if it fails, then the core call is made and the bridge operation follows. A new
// parameter needs a row here, and a new operation also a case in setParam.
struct ParamRow {
  int32_t code;
  CountRule count;
  CountMessage message;
  CoreCall call;  // null: no core call
  BridgeOperation operation;
};

// The argument type is deduced from the setter, so one helper serves setters with signed, unsigned
// or other argument types and casts the value to what each expects.
template <class Arg>
void sendValue(int32_t (*setter)(vek_cpdp_state*, Arg), vek_cpdp_state* core, int32_t value) {
  setter(core, static_cast<Arg>(value));
}

// A setter of one value takes v[0]; further values are only recorded.
template <auto kSetter>
void sendFirst(vek_cpdp_state* core, const int32_t* v, int) {
  // With the setter as a template argument, every instance is a plain function of the CoreCall
  // type and the table needs no further data to call it.
  sendValue(kSetter, core, v[0]);
}

// Uses the default rule, so any count from 1 passes: a call with {5, 7} sends 5 to the core, while
// setParam records both values.
template <auto kSetter, size_t N>
constexpr ParamRow oneValue(const char (&name)[N]) {
  return {paramCode(name), {}, CountMessage::kLength, &sendFirst<kSetter>, BridgeOperation::kNone};
}

// For fixed layouts, where no received value influences the length.
constexpr CountRule exactly(int64_t n) { return {CountRule::kExactly, n, 0}; }
// perBand(4, 1) stands for four values per band after the leading band count.
constexpr CountRule perBand(int64_t perBand, int64_t extra) { return {CountRule::kPerBand, perBand, extra}; }

// One pointer per output channel: channel i's record at first + i * step
// for the first min(channels, 12) channels, null for the others.
std::array<const int32_t*, kMaxOutputChannels> channelRecords(const int32_t* v, int64_t channels, int64_t first,
                                                              int64_t step) {
  // Value-initialized, so entries the loop does not reach stay null.
  std::array<const int32_t*, kMaxOutputChannels> records{};
  // Stops at the array's size even if more channels were received. With first 22 and step 20,
  // channel 0 points at value 22 and channel 1 at 42.
  for (int64_t i = 0; i < std::min<int64_t>(channels, kMaxOutputChannels); ++i)
    records[static_cast<size_t>(i)] = from(v, first + i * step);
  return records;
}

// Searched from the front, so the order of rows matters only if a code appeared twice, when the
// first would win. The lambdas capture nothing, which is what lets them convert to CoreCall. Each
// one may index v only as far as its row's count rule guarantees.
const ParamRow kParamTable[] = {
    oneValue<&vek_cpdp_audio_optimizer_enable_set>("aoon"),
    oneValue<&vek_cpdp_regulator_speaker_distortion_enable_set>("arde"),
    oneValue<&vek_cpdp_regulator_distortion_slope_set>("ards"),
    oneValue<&vek_cpdp_regulator_overdrive_set>("arod"),
    oneValue<&vek_cpdp_regulator_enable_set>("aron"),
    oneValue<&vek_cpdp_regulator_timbre_preservation_set>("artp"),
    oneValue<&vek_cpdp_advanced_speaker_virtualizer_start_bin_set>("avsb"),
    oneValue<&vek_cpdp_bass_enhancer_boost_set>("beb"),
    oneValue<&vek_cpdp_bass_enhancer_cutoff_frequency_set>("becf"),
    oneValue<&vek_cpdp_bass_enhancer_enable_set>("beon"),
    oneValue<&vek_cpdp_bass_enhancer_width_set>("bew"),
    oneValue<&vek_cpdp_bass_extraction_enable_set>("bexe"),
    oneValue<&vek_cpdp_bass_extraction_cutoff_frequency_set>("bexf"),
    oneValue<&vek_cpdp_bass_mbdrc_enable_set>("bmde"),
    oneValue<&vek_cpdp_complex_equalizer_enable_set>("ceon"),
    oneValue<&vek_cpdp_de_amount_set>("dea"),
    oneValue<&vek_cpdp_de_ducking_set>("ded"),
    oneValue<&vek_cpdp_de_enable_set>("deon"),
    oneValue<&vek_cpdp_virtualizer_front_speaker_angle_set>("dfsa"),
    oneValue<&vek_cpdp_height_filter_mode_set>("dhfm"),
    oneValue<&vek_cpdp_virtualizer_height_speaker_angle_set>("dhsa"),
    oneValue<&vek_cpdp_peak_limiter_peak_set>("dplp"),
    oneValue<&vek_cpdp_virtualizer_surround_speaker_angle_set>("dsa"),
    oneValue<&vek_cpdp_surround_boost_set>("dsb"),
    oneValue<&vek_cpdp_graphic_equalizer_enable_set>("geon"),
    oneValue<&vek_cpdp_hearing_protection_attenuation_attack_time_set>("hpaa"),
    oneValue<&vek_cpdp_hearing_protection_attenuation_release_time_set>("hpar"),
    oneValue<&vek_cpdp_hearing_protection_rms_attenuation_target_set>("hpat"),
    oneValue<&vek_cpdp_hearing_protection_enable_set>("hpon"),
    oneValue<&vek_cpdp_hearing_protection_rms_averaging_time_win_len_set>("hptw"),
    oneValue<&vek_cpdp_ieq_amount_set>("iea"),
    oneValue<&vek_cpdp_ieq_enable_set>("ieon"),
    oneValue<&vek_cpdp_mi2dialog_enhancer_steering_enable_set>("mdee"),
    oneValue<&vek_cpdp_mi2qz_leveler_steering_enable_set>("mdle"),
    oneValue<&vek_cpdp_mi2ieq_steering_enable_set>("miee"),
    oneValue<&vek_cpdp_mi2surround_compressor_steering_enable_set>("msce"),
    oneValue<&vek_cpdp_mi2virtualizer_binaural_steering_enable_set>("mvbe"),
    oneValue<&vek_cpdp_surround_decoder_enable_set>("ngon"),
    oneValue<&vek_cpdp_calibration_boost_set>("plb"),
    oneValue<&vek_cpdp_process_optimizer_enable_set>("poon"),
    oneValue<&vek_cpdp_pregain_set>("preg"),
    oneValue<&vek_cpdp_postgain_set>("pstg"),
    oneValue<&vek_cpdp_volume_leveler_amount_set>("qzla"),
    oneValue<&vek_cpdp_volume_leveler_compressor_enable_set>("qzlc"),
    oneValue<&vek_cpdp_volume_leveler_enable_set>("qzle"),
    oneValue<&vek_cpdp_volume_leveler_in_target_set>("qzli"),
    oneValue<&vek_cpdp_volume_leveler_out_target_set>("qzlo"),
    oneValue<&vek_cpdp_volume_modeler_calibration_set>("qzmc"),
    oneValue<&vek_cpdp_volume_modeler_enable_set>("qzme"),
    oneValue<&vek_cpdp_regulator_sibilance_suppress_enable_set>("rsse"),
    oneValue<&vek_cpdp_rs_amount_set>("rvsa"),
    oneValue<&vek_cpdp_rs_enable_set>("rvse"),
    oneValue<&vek_cpdp_speaker_virtualizer_mode_set>("svm"),
    oneValue<&vek_cpdp_virtualizer_start_band_set>("svsb"),
    oneValue<&vek_cpdp_virtual_bass_blend_linear_gain_set>("vbbg"),
    oneValue<&vek_cpdp_virtual_bass_mode_set>("vbm"),
    oneValue<&vek_cpdp_virtual_bass_overall_gain_set>("vbog"),
    oneValue<&vek_cpdp_virtual_bass_rolloff_gain_set>("vbrg"),
    oneValue<&vek_cpdp_virtual_bass_slope_gain_set>("vbsg"),
    oneValue<&vek_cpdp_volmax_boost_set>("vmb"),
    oneValue<&vek_cpdp_system_gain_set>("vol"),
    oneValue<&vek_cpdp_headphone_virtualizer_steerer_source_distance_set>("vssd"),

    {paramCode("hvrc"), exactly(8), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // The rule has fixed the length at eight, so the array goes to the core without a count.
       vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(c, v);
     },
     BridgeOperation::kNone},
    {paramCode("svrc"), exactly(8), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_advanced_speaker_virtualizer_rendering_config_set(c, v); },
     BridgeOperation::kNone},
    {paramCode("vbct"), exactly(7), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_virtual_bass_compressor_tuning_set(c, v); },
     BridgeOperation::kNone},
    {paramCode("vbhm"), exactly(4), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_virtual_bass_harmgains_set(c, 4, v); },
     BridgeOperation::kNone},
    {paramCode("vbhb"), exactly(6), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_virtual_bass_hybgains_set(c, 6, v); },
     BridgeOperation::kNone},
    {paramCode("vbhg"), {CountRule::kUpTo, 3, 0}, CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int n) { vek_cpdp_virtual_bass_subgains_set(c, word(n), v); },
     BridgeOperation::kNone},
    {paramCode("vbmx"), exactly(2), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Both values go into one core call, in the order received.
       vek_cpdp_virtual_bass_mix_frequency_set(c, word(v[0]), word(v[1]));
     },
     BridgeOperation::kNone},
    {paramCode("vbmf"), exactly(2), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_virtual_bass_mix_freqs_set(c, word(v[0]), word(v[1])); },
     BridgeOperation::kNone},
    {paramCode("vbsf"), exactly(2), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) { vek_cpdp_virtual_bass_src_freqs_set(c, word(v[0]), word(v[1])); },
     BridgeOperation::kNone},
    {paramCode("bmdt"), exactly(80), CountMessage::kLength,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Cuts the 80 values into eight rows of ten: row 0 starts at v, row 3 at v + 30. The
       // pointer array is local and exists only during the call.
       std::array<const int32_t*, 8> bands{};
       for (size_t i = 0; i < bands.size(); ++i) bands[i] = v + 10 * i;
       vek_cpdp_bass_mbdrc_tuning_set(c, bands.data());
     },
     BridgeOperation::kNone},
    {paramCode("gebs"), perBand(2, 1), CountMessage::kBands,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Two lists of equal length follow the count: with 20 bands, values 1 to 20 and 21 to 40.
       // The offset is computed in 64 bits, so adding 1 to the band count cannot overflow.
       vek_cpdp_graphic_equalizer_bands_set(c, word(v[0]), words(v + 1), from(v, 1 + int64_t{v[0]}));
     },
     BridgeOperation::kNone},
    {paramCode("iebs"), perBand(2, 1), CountMessage::kBands,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Same layout as `gebs`: the count, then two lists with one value per band.
       vek_cpdp_ieq_bands_set(c, word(v[0]), words(v + 1), from(v, 1 + int64_t{v[0]}));
     },
     BridgeOperation::kNone},
    {paramCode("pobs"), perBand(13, 1), CountMessage::kBands,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // One list with a value per band, then a block of twelve values per band. For 20 bands that
       // is 1 + 20 + 240 = 261 values, with the block starting at 21.
       vek_cpdp_process_optimizer_bands_set(c, word(v[0]), words(v + 1), from(v, 1 + int64_t{v[0]}));
     },
     BridgeOperation::kNone},
    {paramCode("arbs"), perBand(4, 1), CountMessage::kBands,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Four lists of equal length: for 20 bands they start at 1, 21, 41 and 61 and end with
       // value 80. The first and the last are passed as unsigned words, the middle two as signed
       // values.
       const int64_t bands = v[0];
       vek_cpdp_regulator_tuning_set(c, word(v[0]), words(v + 1), from(v, 1 + bands), from(v, 1 + 2 * bands),
                                     words(from(v, 1 + 3 * bands)));
     },
     BridgeOperation::kNone},
    {paramCode("arsa"), {CountRule::kMoreThanFirst, 0, 0}, CountMessage::kChannels,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Clips the count, not the call: six amounts pass the count check, the core gets the first
       // four, and all received values are still recorded.
       vek_cpdp_regulator_stress_amount_set(c, word(std::min(v[0], kMaxRegulatorSets)), v + 1);
     },
     BridgeOperation::kNone},
    {paramCode("rssa"), {CountRule::kSets, 6, 0}, CountMessage::kSibilanceSets,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Clipped before the loop, because the pointer array has room for four sets only.
       const int32_t count = std::min(v[0], kMaxRegulatorSets);
       std::array<const int32_t*, kMaxRegulatorSets> sets{};
       // Sets follow the two leading counts, so they start at 2, 8, 14 and 20.
       for (int32_t i = 0; i < count; ++i) sets[static_cast<size_t>(i)] = v + 2 + 6 * i;
       vek_cpdp_regulator_sibilance_suppress_amounts_set(c, word(count), sets.data());
     },
     BridgeOperation::kNone},
    // A channel without a gain row gets null, which the core reads as no gains.
    {paramCode("aobs"), {CountRule::kBandRows, 0, 0}, CountMessage::kBandRows,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       const int64_t bands = v[0];
       // The gain rows come after the two counts and the shared band row: with 20 bands the first
       // starts at 22.
       const auto gains = channelRecords(v, v[1], 2 + bands, bands);
       vek_cpdp_audio_optimizer_bands_set(c, word(v[0]), words(v + 2), gains.data());
     },
     BridgeOperation::kNone},
    // Each channel record: a control word, then 154 words of coefficients.
    {paramCode("ceqt"), {CountRule::kSets, 155, 0}, CountMessage::kEqualizerRecords,
     [](vek_cpdp_state* c, const int32_t* v, int) {
       // Channels without a record keep a control word of 0 and, below, a null coefficient
       // pointer.
       std::array<uint32_t, kMaxOutputChannels> controls{};
       // Record i starts at 2 + 155 * i, so the control words are at 2, 157, 312 and so on. The
       // loop stops at twelve, the size of the array.
       for (int32_t i = 0; i < std::min(v[0], kMaxOutputChannels); ++i)
         controls[static_cast<size_t>(i)] = word(v[2 + 155 * i]);
       // Same records, one word further on, past the control word: the coefficients start at 3,
       // 158 and so on.
       const auto blocks = channelRecords(v, v[0], 3, 155);
       vek_cpdp_complex_equalizer_tuning_set(c, controls.data(), blocks.data());
     },
     BridgeOperation::kLongDump},
    {paramCode("hvm"), {}, CountMessage::kLength,
     &sendFirst<&vek_cpdp_headphone_virtualizer_mode_set>, BridgeOperation::kHeadphoneVirtualizerMode},
    {paramCode("mave"), {}, CountMessage::kLength, nullptr, BridgeOperation::kMave},
    {paramCode("dom"), {}, CountMessage::kLength, nullptr, BridgeOperation::kOutputDevice},
    {paramCode("drcm"), {}, CountMessage::kLength, nullptr, BridgeOperation::kCustomDrc},
    {paramCode("dmc"), exactly(4), CountMessage::kCode, nullptr, BridgeOperation::kDownmix},
    {paramCode("vcbf"), {}, CountMessage::kLength, nullptr, BridgeOperation::kNone},
    {paramCode("vcnb"), {}, CountMessage::kLength, nullptr, BridgeOperation::kNone},
};

// Returns null for a code without a row, which setParam answers with -ENOENT.
const ParamRow* findParam(int id) {
  const auto row = std::find_if(std::begin(kParamTable), std::end(kParamTable),
                                [id](const ParamRow& candidate) { return candidate.code == id; });
  return row != std::end(kParamTable) ? row : nullptr;
}

}  // namespace

// Handles one parameter in a fixed order: look up the row, check the count, call the core, apply
// the bridge's own operation, log, record. An early return on an unknown code, a refused count or
// a failed allocation skips the recording, so such a call is not replayed later.
int Vek2Process::setParam(int id, const int* values, int count) {
  // The later steps read values[0] without another test, so at least one value must exist here.
  if (values == nullptr || count < 1) {
    logError(mLogTag, "%s: Invalid input argument!", "setParam");
    return -EINVAL;
  }
  // The level is tested first so that the text of all values is not built on every call for
  // nothing.
  if (logLevelAtLeast(kLogParamCalls))
    logAtLevel(kLogParamCalls, mLogTag, "%s(%s)", "setParam", vekParamNameValue(id, values, count).c_str());
  const ParamRow* row = findParam(id);
  if (row == nullptr) {
    logAtLevel(kLogVerbose, mLogTag, "parameter %s is not supported by VEK2", vekParamName(id).c_str());
    return -ENOENT;
  }
  // Has to pass before the core call, whose array offsets come from counts inside the received
  // values.
  if (!countHolds(row->count, values, count)) {
    logWrongCount(mLogTag, row->message, id, values, count);
    return -EINVAL;
  }
  // With no core open only the bridge's own settings change; the commit
  // after the next open replays every recorded parameter.
  if (row->call != nullptr && mCore != nullptr) row->call(mCore, values, count);
  switch (row->operation) {
    case BridgeOperation::kNone:
    case BridgeOperation::kLongDump: break;
    // The core has already received this mode through the row's call; here the bridge stores it
    // and may move the output mode between 8 and 9.
    case BridgeOperation::kHeadphoneVirtualizerMode: setHeadphoneVirtualizerMode(values[0]); break;
    case BridgeOperation::kMave: setMaveRequested(values[0]); break;
    case BridgeOperation::kOutputDevice: {
      // Starts from the current settings, so a short `dom` changes only what it carries: a single
      // value sets virtualizerOn and keeps the headphone and speaker-pair settings.
      OutputDevice device = outputDevice();
      device.virtualizerOn = values[0];
      if (count >= 2) device.headphoneOutput = values[1];
      if (count >= 3) device.speakerPair = values[2];
      // Whatever follows the first three values is matrix data. With fewer than three, the count
      // is 0 or negative and the parser returns an empty set; std::min keeps the pointer from
      // passing the end of the values. The stored matrices are replaced in either case.
      setOutputDevice(device, parseMixMatrix(count - 3, values + std::min(count, 3)));
      break;
    }
    case BridgeOperation::kCustomDrc:
      // Any other length is no error: it switches the custom profile off.
      if (count == kDrcProfileWords) {
        logAtLevel(kLogDebug, mLogTag, "Get valid custom DRC meta data");
        // The bridge keeps its own copy, as process hands the profile to the core with each
        // prepare, long after this call has returned.
        std::copy(values, values + kDrcProfileWords, mCustomDrc.begin());
        mUseCustomDrc = true;
      } else {
        logAtLevel(kLogDebug, mLogTag, "No custom DRC meta data");
        // The flag alone decides; the old profile words stay in mCustomDrc but process no longer
        // passes them.
        mUseCustomDrc = false;
      }
      break;
    case BridgeOperation::kDownmix:
      // Allocated on the first `dmc` and again after close has dropped it; otherwise the existing
      // four words are overwritten. A null pointer is what tells prepare that no coefficients were
      // given.
      if (mDownmixConfig == nullptr) {
        // The nothrow form gives null instead of an exception, so the failure can be answered with
        // an error code.
        mDownmixConfig.reset(new (std::nothrow) int32_t[4]);
        if (mDownmixConfig == nullptr) {
          logError(mLogTag, "Memory allocation for downmix configuration failure!");
          return -EINVAL;
        }
      }
      std::copy(values, values + 4, mDownmixConfig.get());
      break;
  }
  // Parameters marked for a long dump go through their own logging routine: two `ceqt` channels
  // alone bring 312 values.
  if (row->operation == BridgeOperation::kLongDump) {
    dumpExtraLongParam(id, values, count);
  } else if (logLevelAtLeast(kLogDebug)) {
    logAtLevel(kLogDebug, mLogTag, "%s(%s)", "setParam", vekParamValueList(id, values, count).c_str());
  }
  // Records the values as received, including those the core call clipped or ignored, and also
  // when no core is open. The cache's result becomes the answer of the whole call.
  return mParamCache.set(id, values, count);
}

Vek2Process::MixMatrices Vek2Process::parseMixMatrix(int count, const int* values) const {
  MixMatrices matrices;
  if (count < 1) {
    logAtLevel(kLogDebug, mLogTag, "There's no mix matrix");
    return matrices;
  }
  // A record needs its two leading words and at least one more value to enter the loop below.
  if (count < 3) {
    logError(mLogTag, "Mix matrix is not correct");
    return matrices;
  }
  // Each record is {output mode, length L, L values}; a record that does not
  // fit ends the list, keeping the records before it. One or two values left
  // after a record are ignored.
  for (int i = 0; i < count - 2;) {
    // The loop condition i < count - 2 guarantees that both leading words of a record can be read.
    const int32_t mode = values[i];
    const int32_t length = values[i + 1];
    // Compares with what is left instead of adding to i, so a huge length cannot overflow. For
    // {11, 16, ...} with 16 gains, count is 18 and exactly 16 remain.
    if (length < 0 || length > count - i - 2) {
      logError(mLogTag, "Mix matrix is not correct");
      break;
    }
    logAtLevel(kLogDebug, mLogTag, "Got VEK mix matrix (length=%d) for processing mode %d", length, mode);
    // A later record for the same mode replaces the earlier one. The length is not compared with
    // the mode's needs here; mixMatrixFor does that when the matrix is wanted.
    matrices[mode] = std::vector<int32_t>(values + i + 2, values + i + 2 + length);
    // Moves on by at least 2 even for a length of 0, so the loop always ends.
    i += 2 + length;
  }
  return matrices;
}

// Answers `ver` and `vnbs` only; other parameters cannot be read back here. The count is an input,
// the room in values counted in 32-bit words, and is left unchanged.
int Vek2Process::getParam(int id, int* values, int* count) {
  if (values == nullptr || count == nullptr) {
    logError(mLogTag, "%s: Invalid input argument!", "getParam");
    return -EINVAL;
  }
  // Presumes failure; only the two branches that fill values set it to 0.
  int result = -EINVAL;
  if (id == paramCode("ver")) {
    String8 text("VEK2v");
    text.append(vek_cpdp_get_version());
    // The capacity is *count words; the text goes with its terminator.
    if (4 * int64_t{*count} >= static_cast<int64_t>(text.length()) + 1) {
      // Copies bytes into the word array: a text of 8 characters takes 9 bytes with its terminator
      // and so needs a count of at least 3. Bytes after the terminator are not written.
      std::memcpy(values, text.c_str(), text.length() + 1);
      logAtLevel(kLogVerbose, mLogTag, "%s(%s)=%s", "getParam", "ver", text.c_str());
      result = 0;
    } else {
      logError(mLogTag, "Invalid values length %i for parameter %s!", *count, vekParamName(id).c_str());
    }
  } else if (id == paramCode("vnbs")) {
    // Requires the exact count, not just enough room, because the core call writes at fixed
    // offsets up to value 60.
    if (*count != kVisBandValues) {
      logError(mLogTag, "Invalid values length %i for parameter %s!", *count, vekParamName(id).c_str());
    } else if (mCore == nullptr) {
      // The bands exist only in a running core, so unlike the setters there is nothing to keep for
      // later and the call fails.
      logError(mLogTag, "%s: VEK is not open, parameter %s is not available", "getParam", vekParamName(id).c_str());
    } else {
      // Band count, then 20 frequencies, 20 gains and 20 excitations.
      vek_cpdp_vis_bands_get(mCore, reinterpret_cast<uint32_t*>(values), reinterpret_cast<uint32_t*>(values + 1),
                             values + 21, values + 41);
      result = 0;
    }
  } else {
    logError(mLogTag, "parameter %s is NOT retrievable!", vekParamName(id).c_str());
  }
  if (logLevelAtLeast(kLogDebug))
    logAtLevel(kLogDebug, mLogTag, "%s(%s)", "getParam", vekParamNameValue(id, values, *count).c_str());
  return result;
}

}  // namespace movra
