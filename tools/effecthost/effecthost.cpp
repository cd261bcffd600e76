// effecthost: plays a WAV file through the effect library as the audio server
// does, and writes what the effect returns as a WAV file. See usage().
//
// The host loads the library with dlopen, reads its library record and
// descriptor, creates one effect instance and drives it with the framework's
// commands: INIT, SET_CONFIG, SET_DEVICE, SET_AUDIO_MODE, SET_VOLUME, an
// optional parameter block (SET_PARAM), ENABLE. It then hands the file to the
// effect's process in buffers of a fixed frame count, with separate input and
// output buffers, sends DISABLE and plays silence until the effect has faded
// out (process answers non-zero) or the fade's 5120 frames and two core
// blocks have passed. The output keeps every delay of the effect: the block
// adapter's block, the preroll and the fades.
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "cutils/properties.h"
#include "fydservice/ScriptableFyd.h"
#include "hardware/audio_effect.h"
#include "wavio.h"

namespace {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFileError = wavio::kExitFileError;
constexpr int kUsageError = wavio::kExitUsageError;
constexpr int kUnsupported = wavio::kExitUnsupported;  // the input is readable but the effect cannot take it
constexpr int kLibraryError = 4;  // the library cannot be loaded or answered a command with an error

// The implementation the host plays through.
constexpr effect_uuid_t kEffectUuid = {0xc7e21b94, 0x6d30, 0x4a85, 0xb2f7, {0x81, 0xd0, 0x4e, 0x6a, 0x3c, 0x95}};

// The fade to dry after DISABLE, in frames.
constexpr uint32_t kFadeFrames = 5120;
// The framework's unity volume in 8.24.
constexpr uint32_t kUnityVolume = 1u << 24;
// The parameter that carries a block of product parameters.
constexpr int32_t kParamSetValues = 0;

// Channel layouts the effect takes, with the framework's masks.
struct Layout {
  const char* name;
  uint32_t channels;
  // Sent to the effect in SET_CONFIG, while channels sizes the host's buffers. The two must
  // describe the same number of channels, or process would work on buffers of the wrong size.
  audio_channel_mask_t mask;
};
// The order matters: without a name, find_layout takes the first entry with the right channel
// count. 7.1 before 5.1.2 and 7.1.2 before 5.1.4 give the defaults that usage promises.
constexpr Layout kLayouts[] = {
    {"stereo", 2, AUDIO_CHANNEL_OUT_STEREO},          {"5.1", 6, AUDIO_CHANNEL_OUT_5POINT1},
    {"7.1", 8, AUDIO_CHANNEL_OUT_7POINT1},            {"5.1.2", 8, AUDIO_CHANNEL_OUT_5POINT1POINT2},
    {"7.1.2", 10, AUDIO_CHANNEL_OUT_7POINT1POINT2},   {"5.1.4", 10, AUDIO_CHANNEL_OUT_5POINT1POINT4},
    {"7.1.4", 12, AUDIO_CHANNEL_OUT_7POINT1POINT4},
};

// Sample types of the files, and how the framework carries them.
struct SampleType {
  const char* name;
  // Chooses the type when the input is opened and is reused for the output's format. The sample
  // conversions test the format field instead, since two of the types share one subtype.
  int subtype;  // libsndfile subtype
  audio_format_t format;
  // Size of one sample, from which run computes its byte buffers. It must match the type that
  // read_frames and write_frames cast to.
  uint32_t bytes;
};
constexpr SampleType kS16 = {"s16", SF_FORMAT_PCM_16, AUDIO_FORMAT_PCM_16_BIT, 2};
// Has the same subtype and size as kQ824. Only the format field tells the two apart, and with it
// whether samples are shifted.
constexpr SampleType kS32 = {"s32", SF_FORMAT_PCM_32, AUDIO_FORMAT_PCM_32_BIT, 4};
constexpr SampleType kFloat = {"float", SF_FORMAT_FLOAT, AUDIO_FORMAT_PCM_FLOAT, 4};
// 32-bit files played as 8.24: each sample shifted right by 7 on the way in,
// left by 7 (saturated) on the way out.
constexpr SampleType kQ824 = {"8.24", SF_FORMAT_PCM_32, AUDIO_FORMAT_PCM_8_24_BIT, 4};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: effecthost [options] INPUT.wav OUTPUT.wav\n"
               "\n"
               "Plays INPUT through the effect library as the audio server does and writes\n"
               "what the effect returns to OUTPUT. INPUT: 16-bit, 32-bit or float samples at\n"
               "32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz with 2, 6, 8, 10 or 12\n"
               "channels (stereo, 5.1, 7.1 or 5.1.2, 7.1.2 or 5.1.4, 7.1.4), in the order L, R,\n"
               "C, LFE, the other ear-level channels, then the height channels.\n"
               "\n"
               "OUTPUT has the input's sample rate and sample type and the output layout's\n"
               "channels. It keeps every delay of the effect: it starts with the dry input\n"
               "during the preroll and the fade to processed audio, the processed audio is\n"
               "one core block (256 to 1024 frames by rate) late, and it ends with the fade\n"
               "back to dry over the silence played after DISABLE. It is written to a\n"
               "temporary file beside OUTPUT, which replaces OUTPUT only when the whole run\n"
               "has succeeded.\n"
               "\n"
               "options:\n"
               "  -L, --library PATH  the effect library (default: this build's libswvek.so)\n"
               "  -o, --output-layout L  output layout: stereo, 5.1, 7.1, 5.1.2, 7.1.2, 5.1.4\n"
               "                     or 7.1.4 (default: the input's)\n"
               "  -l, --layout L     layout of an 8- or 10-channel input: 7.1 or 5.1.2\n"
               "                     (default 7.1), 7.1.2 or 5.1.4 (default 7.1.2)\n"
               "  -b, --buffer N     frames per process call (default: 10 ms at the rate)\n"
               "  -a, --accumulate   the effect adds its output to the output buffer (which\n"
               "                     the host clears before each call) instead of writing it\n"
               "  -d, --device D     output device sent with SET_DEVICE (default 0x2, the\n"
               "                     speaker)\n"
               "  -s, --service FILE  start a parameter service answering from the script\n"
               "                     FILE (stored parameters, global keys; see\n"
               "                     platform/README.md); without it no service is reachable\n"
               "  -p, --params FILE  send FILE as a block of product parameters (SET_PARAM)\n"
               "  --q824             play a 32-bit INPUT as 8.24 samples (shifted right by 7\n"
               "                     in, left by 7 with saturation out)\n"
               "  --log-level N      the effect's log level 0..4 (default 0: errors and\n"
               "                     warnings only), written to stderr\n"
               "  -q, --quiet        no progress line\n"
               "  -h, --help         this text\n"
               "\n"
               "A progress line goes to stderr, a summary line to stdout.\n"
               "Exit status: 0 done, 1 file error, 2 bad command line, 3 input the effect\n"
               "does not take, 4 the library cannot be loaded or answered with an error.\n");
}

struct Options {
  std::string input, output;
  std::string library = SWVEK_LIBRARY_PATH;
  std::string inLayout, outLayout;
  // Zero can serve as the default mark because parse refuses a zero given on the command line.
  uint32_t bufferFrames = 0;  // 0: 10 ms
  bool accumulate = false;
  uint32_t device = AUDIO_DEVICE_OUT_SPEAKER;
  std::string serviceScript, paramsFile;
  bool q824 = false;
  uint32_t logLevel = 0;
  bool quiet = false;
};

// Base 0 lets a device be written as 0x2, but also makes a leading zero octal: "010" is 8. Empty
// text, trailing characters, a leading minus and values above max answer false and leave *out as
// it was. An overflowing number becomes the largest unsigned long long, which is above any 32-bit
// max.
bool parse_uint(const char* text, uint32_t max, uint32_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Returns kOk or the exit code. Help returns at once, before the paths are checked, so main tests
// it first. A repeated option overwrites the earlier value. Layout names and files are only stored
// here; run looks them up.
int parse(int argc, char** argv, Options* o, bool* help) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    // Takes the next argument into v and moves i past it, so the loop does not read it again as an
    // option or path. False at the end of the line, with v still null.
    const auto value = [&]() {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    // Returns the exit code as well as printing, so a branch can report and leave in one
    // statement.
    const auto fail = [&](const char* need) {
      std::fprintf(stderr, "effecthost: %s needs %s\n", a.c_str(), need);
      return kUsageError;
    };
    if (a == "-h" || a == "--help") {
      *help = true;
      return kOk;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (a == "-a" || a == "--accumulate") {
      o->accumulate = true;
    } else if (a == "--q824") {
      o->q824 = true;
    } else if (a == "--log-level") {
      // value() has to stand first: when it fails, the || skips parse_uint, which would otherwise
      // get a null pointer.
      if (!value() || !parse_uint(v, 4, &o->logLevel)) return fail("a level 0..4");
    } else if (a == "-L" || a == "--library") {
      if (!value()) return fail("a path");
      o->library = v;
    } else if (a == "-o" || a == "--output-layout") {
      if (!value()) return fail("a layout name");
      o->outLayout = v;
    } else if (a == "-l" || a == "--layout") {
      if (!value()) return fail("a layout name");
      o->inLayout = v;
    } else if (a == "-b" || a == "--buffer") {
      // parse_uint has a maximum but no minimum, so zero needs its own test.
      if (!value() || !parse_uint(v, 1u << 20, &o->bufferFrames) || o->bufferFrames == 0)
        return fail("a frame count 1..1048576");
    } else if (a == "-d" || a == "--device") {
      if (!value() || !parse_uint(v, std::numeric_limits<uint32_t>::max(), &o->device)) return fail("a device word");
    } else if (a == "-s" || a == "--service") {
      if (!value()) return fail("a script file");
      o->serviceScript = v;
    } else if (a == "-p" || a == "--params") {
      if (!value()) return fail("a parameter block file");
      o->paramsFile = v;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "effecthost: unknown option %s (see --help)\n", a.c_str());
      return kUsageError;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "effecthost: needs an input and an output path (see --help)\n");
    return kUsageError;
  }
  o->input = paths[0];
  o->output = paths[1];
  return kOk;
}

// The named layout with that many channels, or the first with that many.
const Layout* find_layout(uint32_t channels, const std::string& name) {
  // For 8 channels an empty name gives 7.1 and "5.1.2" gives 5.1.2. For 6 channels "7.1" gives
  // null, because name and count must both fit. The result points into the constant table and
  // stays valid.
  for (const Layout& l : kLayouts)
    if (l.channels == channels && (name.empty() || name == l.name)) return &l;
  return nullptr;
}

// Looks at the name alone, because the output may have a different channel count from the input.
// Null for a name not in the table.
const Layout* layout_by_name(const std::string& name) {
  for (const Layout& l : kLayouts)
    if (name == l.name) return &l;
  return nullptr;
}

// Frames per core block at a rate: the block adapter's latency.
uint32_t core_block_frames(int rate) { return rate <= 48000 ? 256 : (rate <= 96000 ? 512 : 1024); }

// Comparing bytes works because the fields of 4, 2, 2, 2 and 6 bytes fill the 16-byte struct
// without padding.
bool same_uuid(const effect_uuid_t& a, const effect_uuid_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The loaded library. It stays loaded until the process ends, as in the
// audio server: the platform singletons it brings along are never destroyed,
// and unloading them would leave their memory unreachable.
class Library {
 public:
  // False with the reason printed.
  bool open(const std::string& path) {
    // RTLD_NOW resolves the library's function symbols during the load, so a missing one is
    // reported here and does not stop playback later. RTLD_LOCAL keeps its symbols from being used
    // to resolve those of libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      std::fprintf(stderr, "effecthost: cannot load %s: %s\n", path.c_str(), dlerror());
      return false;
    }
    // The symbol names a data object, not a function: its address is the record itself.
    record_ = static_cast<audio_effect_library_t*>(dlsym(handle_, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    if (record_ == nullptr) {
      std::fprintf(stderr, "effecthost: %s has no library record %s\n", path.c_str(),
                   AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR);
      return false;
    }
    // Later code calls the three functions without testing them again, so a null one has to be
    // refused here. The tag and version are compared first, since they tell whether the rest has
    // the expected form.
    if (record_->tag != AUDIO_EFFECT_LIBRARY_TAG || record_->version != EFFECT_LIBRARY_API_VERSION ||
        record_->create_effect == nullptr || record_->release_effect == nullptr || record_->get_descriptor == nullptr) {
      std::fprintf(stderr, "effecthost: %s: library record with tag 0x%08X, version 0x%08X is not one this host takes\n",
                   path.c_str(), record_->tag, record_->version);
      return false;
    }
    return true;
  }
  // Only valid after open has returned true; before that record_ is null.
  const audio_effect_library_t& record() const { return *record_; }

 private:
  void* handle_ = nullptr;
  audio_effect_library_t* record_ = nullptr;
};

// The created effect: released when it goes.
class Effect {
 public:
  // Keeps a reference to the record, not a copy, so the record has to outlive this object. No
  // effect exists until create succeeds.
  explicit Effect(const audio_effect_library_t& library) : library_(library) {}
  // A copy would hold the same handle, and both destructors would release it.
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  // Covers the early returns in run. A failed release is printed here but cannot change the exit
  // code, which is why run calls release itself on the normal path.
  ~Effect() {
    if (handle_ != nullptr) release();
  }
  bool create() {
    const int32_t r = library_.create_effect(&kEffectUuid, 0, 1, &handle_);
    if (r != 0 || handle_ == nullptr) {
      std::fprintf(stderr, "effecthost: create answered %d\n", r);
      // A handle left behind by a failed create is dropped, so the destructor does not try to
      // release it.
      handle_ = nullptr;
      return false;
    }
    return true;
  }
  // Needs a created effect. The handle is cleared whatever the answer, so the destructor does not
  // release it a second time after a failure.
  bool release() {
    const int32_t r = library_.release_effect(handle_);
    handle_ = nullptr;
    if (r != 0) std::fprintf(stderr, "effecthost: release answered %d\n", r);
    return r == 0;
  }
  effect_handle_t handle() const { return handle_; }

  // Sends a command; true when it answered 0 and, for a command with a reply
  // word, the reply is 4 bytes holding 0.
  bool command(const char* name, uint32_t code, void* data, uint32_t size, bool hasReply) {
    // Starts at -1, so an effect that answers 0 but leaves the reply unwritten counts as failed.
    int32_t reply = -1;
    uint32_t replySize = sizeof reply;
    // The handle points to a pointer to the function table, hence the dereference before the
    // arrow, and the effect receives the same handle as its first argument. Without a reply word
    // both reply arguments are null.
    const int32_t r = (*handle_)->command(handle_, code, size, data, hasReply ? &replySize : nullptr,
                                          hasReply ? &reply : nullptr);
    if (r != 0) {
      std::fprintf(stderr, "effecthost: %s answered %d\n", name, r);
      return false;
    }
    if (hasReply && (replySize != sizeof reply || reply != 0)) {
      std::fprintf(stderr, "effecthost: %s replied %d in %u bytes\n", name, reply, replySize);
      return false;
    }
    return true;
  }
  template <class T>
  bool command(const char* name, uint32_t code, T value, bool hasReply) {
    // Sends the bytes of the local copy, whose address holds only during the call. An array must
    // use the pointer form above: passed here, it would decay, and the pointer itself would be
    // sent in place of the elements.
    return command(name, code, &value, sizeof value, hasReply);
  }
  // The answer goes back unprinted because its meaning depends on the moment: run takes non-zero
  // as an error before DISABLE and as the end of the fade after it.
  int32_t process(audio_buffer_t* in, audio_buffer_t* out) { return (*handle_)->process(handle_, in, out); }

 private:
  const audio_effect_library_t& library_;
  effect_handle_t handle_ = nullptr;
};

// The library's descriptor, through the record and through the instance;
// false with the reason printed when either is not the effect's.
bool check_descriptors(const audio_effect_library_t& library, Effect* effect) {
  // Both start zeroed, so bytes that neither call writes are equal in the memcmp of the whole
  // structs below.
  effect_descriptor_t byLibrary{}, byEffect{};
  const int32_t r = library.get_descriptor(&kEffectUuid, &byLibrary);
  if (r != 0) {
    std::fprintf(stderr, "effecthost: get_descriptor answered %d\n", r);
    return false;
  }
  // Only the major API version has to match, so a different minor version passes. The flags are
  // masked because they carry other properties beside the type.
  if (!same_uuid(byLibrary.uuid, kEffectUuid) ||
      EFFECT_API_VERSION_MAJOR(byLibrary.apiVersion) != EFFECT_API_VERSION_MAJOR(EFFECT_CONTROL_API_VERSION) ||
      (byLibrary.flags & EFFECT_FLAG_TYPE_MASK) != EFFECT_FLAG_TYPE_INSERT) {
    std::fprintf(stderr, "effecthost: the descriptor (API version 0x%08X, flags 0x%08X) is not an insert effect of "
                 "this host's control API\n", byLibrary.apiVersion, byLibrary.flags);
    return false;
  }
  // The effect is created here, between the two queries, because the second needs an instance.
  // When this function returns true, the caller holds a created effect ready for INIT.
  if (!effect->create()) return false;
  const int32_t e = (*effect->handle())->get_descriptor(effect->handle(), &byEffect);
  if (e != 0 || std::memcmp(&byLibrary, &byEffect, sizeof byLibrary) != 0) {
    std::fprintf(stderr, "effecthost: the instance's descriptor (answer %d) differs from the library's\n", e);
    return false;
  }
  return true;
}

// The whole file, for a parameter block.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
  // An empty file is read successfully and gives no bytes; run then sends no SET_PARAM.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Reads up to `frames` frames into the buffer as the framework's samples.
sf_count_t read_frames(SNDFILE* f, const SampleType& t, void* to, sf_count_t frames, uint32_t channels) {
  // The count returned is in frames, not samples, and is smaller than asked for when the file
  // ends. The buffer must have room for frames * channels samples of type t.
  if (t.format == AUDIO_FORMAT_PCM_16_BIT) return sf_readf_short(f, static_cast<short*>(to), frames);
  if (t.format == AUDIO_FORMAT_PCM_FLOAT) return sf_readf_float(f, static_cast<float*>(to), frames);
  int32_t* samples = static_cast<int32_t*>(to);
  const sf_count_t got = sf_readf_int(f, samples, frames);
  // In 8.24, full scale is 1 << 24. The lowest sample, -2147483648, becomes -16777216, exactly
  // -1.0, and the highest, 2147483647, becomes 16777215. The lower 7 bits are lost. The loop runs
  // over the samples actually read.
  if (t.format == AUDIO_FORMAT_PCM_8_24_BIT)
    for (sf_count_t i = 0; i < got * channels; ++i) samples[i] >>= 7;  // arithmetic: 8.24 keeps the sign
  return got;
}

// The output samples as the file's: 8.24 back to 32-bit, saturated.
void to_file_samples(const SampleType& t, void* samples, size_t count) {
  if (t.format != AUDIO_FORMAT_PCM_8_24_BIT) return;
  int32_t* s = static_cast<int32_t*>(samples);
  // The product is formed in 64 bits because 8.24 can hold values beyond full scale: 16777216, or
  // 1.0, times 128 is 2147483648, one more than an int32_t holds, and is clamped to 2147483647.
  for (size_t i = 0; i < count; ++i)
    s[i] = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(s[i]) * 128, INT32_MIN, INT32_MAX));
}

// 8.24 samples take the integer path at the end, so they must have been through to_file_samples
// first. Returns the frames written, which the caller compares with the number it asked for.
sf_count_t write_frames(SNDFILE* f, const SampleType& t, const void* from, sf_count_t frames) {
  if (t.format == AUDIO_FORMAT_PCM_16_BIT) return sf_writef_short(f, static_cast<const short*>(from), frames);
  if (t.format == AUDIO_FORMAT_PCM_FLOAT) return sf_writef_float(f, static_cast<const float*>(from), frames);
  return sf_writef_int(f, static_cast<const int*>(from), frames);
}

// The largest magnitude in full scale; false when a sample is not finite.
float peak_of(const SampleType& t, const void* samples, size_t count, long long* nonFinite) {
  // NaN and infinity are counted but kept out of the peak, so one bad sample does not hide the
  // level of the rest. The count is added to *nonFinite, which run carries over the whole file.
  float peak = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    float v;
    if (t.format == AUDIO_FORMAT_PCM_16_BIT) {
      v = static_cast<float>(static_cast<const int16_t*>(samples)[i]) / 32768.0f;
    } else if (t.format == AUDIO_FORMAT_PCM_FLOAT) {
      v = static_cast<const float*>(samples)[i];
    } else {
      // Treats the samples as full-scale 32-bit, so 8.24 output has to be converted before it is
      // measured.
      v = static_cast<float>(static_cast<double>(static_cast<const int32_t*>(samples)[i]) / 2147483648.0);
    }
    if (std::isfinite(v))
      peak = std::max(peak, std::fabs(v));
    else
      ++*nonFinite;
  }
  return peak;
}

// Builds one side of the configuration. The buffer pointer stays null, since the sample memory is
// passed with each process call. The mask declares the fields as set, and the format is narrowed
// to one byte, so a format added to the tables has to fit in it.
buffer_config_t buffer_config(uint32_t frames, int rate, audio_channel_mask_t mask, audio_format_t format,
                              uint8_t access) {
  buffer_config_t c{};
  c.buffer.frameCount = frames;
  c.samplingRate = static_cast<uint32_t>(rate);
  c.channels = mask;
  c.format = static_cast<uint8_t>(format);
  c.accessMode = access;
  c.mask = EFFECT_CONFIG_ALL;
  return c;
}

// Checks the input and options before it loads the library, then configures and enables the
// effect, and opens the output only after the effect has accepted the setup. Returns before
// out.commit() do not put a result in OUTPUT's place; the effect is then released by its
// destructor.
int run(const Options& o) {
  SF_INFO in_info{};
  wavio::SndFile in;
  if (const int opened = wavio::open_input("effecthost", o.input, o.output, &in, &in_info); opened != kOk)
    return opened;
  const int subtype = in_info.format & SF_FORMAT_SUBMASK;
  const SampleType* type = subtype == SF_FORMAT_PCM_16 ? &kS16
                           : subtype == SF_FORMAT_PCM_32 ? (o.q824 ? &kQ824 : &kS32)
                           : subtype == SF_FORMAT_FLOAT ? &kFloat
                                                        : nullptr;
  // The second half refuses --q824 with 16-bit or float input, where the choice above ignores the
  // switch.
  if (type == nullptr || (o.q824 && type != &kQ824)) {
    std::fprintf(stderr, "effecthost: %s: unsupported sample format (supported: 16-bit, 32-bit, float; "
                 "--q824 needs 32-bit)\n", o.input.c_str());
    return kUnsupported;
  }
  // A count that is not positive becomes 0, which matches no layout and is refused below.
  const uint32_t inChannels = in_info.channels > 0 ? static_cast<uint32_t>(in_info.channels) : 0;
  const Layout* inLayout = find_layout(inChannels, o.inLayout);
  if (inLayout == nullptr) {
    std::fprintf(stderr, "effecthost: %s: no input layout %s with %u channels (supported: 2, 6, 8, 10, 12)\n",
                 o.input.c_str(), o.inLayout.c_str(), inChannels);
    return kUnsupported;
  }
  const Layout* outLayout = o.outLayout.empty() ? inLayout : layout_by_name(o.outLayout);
  if (outLayout == nullptr) {
    std::fprintf(stderr, "effecthost: unknown output layout %s\n", o.outLayout.c_str());
    return kUsageError;
  }
  const int rate = in_info.samplerate;
  // 10 ms is 480 frames at 48000 Hz and 441 at 44100 Hz. The lower bound of 1 keeps a rate under
  // 100 Hz from giving an empty buffer, with which the loop below would not advance.
  const uint32_t frames = o.bufferFrames != 0 ? o.bufferFrames : static_cast<uint32_t>(std::max(1, rate / 100));
  std::vector<uint8_t> params;
  if (!o.paramsFile.empty() && !read_file(o.paramsFile, &params)) {
    std::fprintf(stderr, "effecthost: cannot read the parameter block %s\n", o.paramsFile.c_str());
    return kFileError;
  }

  // The service is reachable for as long as the effect lives.
  android::sp<fydservice::ScriptableFyd> service;
  // The pointer is declared before the library and the effect. Locals are destroyed in reverse
  // order, so on any return the effect is released before this reference to the service goes.
  if (!o.serviceScript.empty()) {
    service = new fydservice::ScriptableFyd();
    std::string error;
    if (!service->loadScriptFile(o.serviceScript, &error)) {
      std::fprintf(stderr, "effecthost: %s: %s\n", o.serviceScript.c_str(), error.c_str());
      return kFileError;
    }
    // Made discoverable only once its script has loaded, and before the effect is created, so an
    // effect that looks for the service can find it from the start.
    service->setDiscoverable(true);
  }

  // The effect layer reads its log level from this property before every message.
  property_set("persist.vendor.movra.loglevel", std::to_string(o.logLevel).c_str());
  // Must be declared before the effect, which keeps a reference to the record found here.
  Library library;
  if (!library.open(o.library)) return kLibraryError;
  Effect effect(library.record());
  if (!check_descriptors(library.record(), &effect)) return kLibraryError;

  effect_config_t config{};
  // Input and output share the frame count, rate and sample format; only the channel mask and the
  // access mode differ. The buffers allocated below follow the same values.
  config.inputCfg = buffer_config(frames, rate, inLayout->mask, type->format, EFFECT_BUFFER_ACCESS_READ);
  config.outputCfg = buffer_config(frames, rate, outLayout->mask, type->format,
                                   o.accumulate ? EFFECT_BUFFER_ACCESS_ACCUMULATE : EFFECT_BUFFER_ACCESS_WRITE);
  uint32_t volumes[2] = {kUnityVolume, kUnityVolume};
  const int32_t normalMode = AUDIO_MODE_NORMAL;
  // The && chain stops at the first command that fails. A failure here is reported as an input the
  // effect does not take, while one in the commands after it gives kLibraryError.
  bool ok = effect.command("EFFECT_CMD_INIT", EFFECT_CMD_INIT, nullptr, 0, true) &&
            effect.command("EFFECT_CMD_SET_CONFIG", EFFECT_CMD_SET_CONFIG, config, true);
  if (!ok) {
    std::fprintf(stderr, "effecthost: the effect does not take %s to %s at %d Hz in %s samples\n", inLayout->name,
                 outLayout->name, rate, type->name);
    return kUnsupported;
  }
  // These three are sent without a reply word, so only the function's answer is judged.
  ok = effect.command("EFFECT_CMD_SET_DEVICE", EFFECT_CMD_SET_DEVICE, o.device, false) &&
       effect.command("EFFECT_CMD_SET_AUDIO_MODE", EFFECT_CMD_SET_AUDIO_MODE, normalMode, false) &&
       effect.command("EFFECT_CMD_SET_VOLUME", EFFECT_CMD_SET_VOLUME, volumes, sizeof volumes, false);
  if (ok && !params.empty()) {
    // The command size is 32 bits wide and also covers the 16 header bytes, so the block has to
    // leave room for them.
    if (params.size() > std::numeric_limits<uint32_t>::max() - 16u) {
      std::fprintf(stderr, "effecthost: the parameter block %s is too large for a command\n", o.paramsFile.c_str());
      return kUsageError;
    }
    // {status, psize, vsize, parameter, value}, the value 4-byte aligned.
    const uint32_t header[4] = {0, 4, static_cast<uint32_t>(params.size()), kParamSetValues};
    std::vector<uint8_t> record(sizeof header + params.size());
    std::memcpy(record.data(), header, sizeof header);
    std::memcpy(record.data() + sizeof header, params.data(), params.size());
    ok = effect.command("EFFECT_CMD_SET_PARAM", EFFECT_CMD_SET_PARAM, record.data(),
                        static_cast<uint32_t>(record.size()), true);
  }
  ok = ok && effect.command("EFFECT_CMD_ENABLE", EFFECT_CMD_ENABLE, nullptr, 0, true);
  if (!ok) return kLibraryError;

  const size_t inSamples = static_cast<size_t>(frames) * inLayout->channels;
  const size_t outSamples = static_cast<size_t>(frames) * outLayout->channels;
  // 480 stereo frames of 16-bit samples take 960 * 2 = 1920 bytes. The vectors hold bytes but are
  // used as short, int or float; memory from the default allocator is aligned for these types.
  std::vector<uint8_t> inBytes(inSamples * type->bytes), outBytes(outSamples * type->bytes);
  SF_INFO out_info{};
  out_info.samplerate = rate;
  out_info.channels = static_cast<int>(outLayout->channels);
  out_info.format = SF_FORMAT_WAV | type->subtype;
  wavio::PendingOutput out(o.output);
  if (!out.open(&out_info)) {
    std::fprintf(stderr, "effecthost: cannot write %s: %s\n", o.output.c_str(), out.error().c_str());
    return kFileError;
  }

  const sf_count_t total = in_info.frames;
  // After DISABLE: the fade to dry and what the block adapter still holds.
  const uint64_t tail = kFadeFrames + 2ull * core_block_frames(rate);
  sf_count_t read = 0;
  // Both count frames in whole buffers, padding included. written covers the file and the tail,
  // tailPlayed only what was processed after DISABLE.
  uint64_t written = 0, tailPlayed = 0;
  long long nonFinite = 0;
  float peak = 0.0f;
  bool disabled = false;
  wavio::Progress progress(!o.quiet, total, rate);
  progress.update(0);
  while (true) {
    // Sent once, between two process calls, when the file has been used up. An empty file comes
    // here on the first pass, so the effect is disabled before it has processed anything.
    if (!disabled && read >= total) {
      if (!effect.command("EFFECT_CMD_DISABLE", EFFECT_CMD_DISABLE, nullptr, 0, true)) return kLibraryError;
      disabled = true;
    }
    // At 48000 Hz the limit is 5120 + 2 * 256 = 5632 frames. With buffers of 480 that takes 12
    // calls, 5760 frames, unless the effect ends the fade earlier.
    if (disabled && tailPlayed >= tail) break;
    // Zero bytes are silence in the four sample types. This pads the last part of the file and
    // supplies the silence after DISABLE: 1000 frames in buffers of 480 end with 40 frames of
    // sound and 440 of silence.
    std::fill(inBytes.begin(), inBytes.end(), uint8_t{0});
    if (!disabled) {
      const sf_count_t wanted = std::min<sf_count_t>(frames, total - read);
      const sf_count_t got = read_frames(in.handle, *type, inBytes.data(), wanted, inLayout->channels);
      // wanted never exceeds what the file header promises, so a short read means the file is cut
      // off or unreadable, not that its normal end was reached.
      if (got < wanted) {
        progress.finish();
        std::fprintf(stderr, "effecthost: %s ends early after %lld of %lld frames\n", o.input.c_str(),
                     static_cast<long long>(read + got), static_cast<long long>(total));
        return kFileError;
      }
      read += got;
    }
    // With accumulate access the effect adds to what is here, so the previous buffer would be
    // mixed in if it stayed.
    std::fill(outBytes.begin(), outBytes.end(), uint8_t{0});
    // The frame count passed is the full buffer size, even when the file filled only part of it,
    // as the effect was configured for that size.
    audio_buffer_t inBuffer{frames, {inBytes.data()}}, outBuffer{frames, {outBytes.data()}};
    const int32_t r = effect.process(&inBuffer, &outBuffer);
    if (r != 0) {
      // The buffer of this call is dropped: it is neither measured, written nor counted.
      if (disabled) break;  // faded out: the effect no longer processes
      progress.finish();
      std::fprintf(stderr, "effecthost: process answered %d after %llu frames\n", r,
                   static_cast<unsigned long long>(written));
      return kLibraryError;
    }
    if (disabled) tailPlayed += frames;
    // Has to come before peak_of and write_frames, which both take integer samples as full-scale
    // 32-bit.
    to_file_samples(*type, outBytes.data(), outSamples);
    peak = std::max(peak, peak_of(*type, outBytes.data(), outSamples, &nonFinite));
    if (write_frames(out.handle(), *type, outBytes.data(), frames) != frames) {
      progress.finish();
      std::fprintf(stderr, "effecthost: cannot write %s: %s\n", o.output.c_str(), sf_strerror(out.handle()));
      return kFileError;
    }
    written += frames;
    // written runs past the file through padding and the tail, so the smaller value is shown:
    // after 1000 frames in buffers of 480, written is 1440 and the progress stays at 1000.
    progress.update(std::min<sf_count_t>(read, static_cast<sf_count_t>(written)));
  }
  progress.finish();
  // Released before the commit, so that an error from the effect's release still keeps the output
  // from replacing an existing file.
  if (!effect.release()) return kLibraryError;
  if (!out.commit()) {
    std::fprintf(stderr, "effecthost: cannot finish %s: %s\n", o.output.c_str(), out.error().c_str());
    return kFileError;
  }

  // A single non-finite sample replaces the level with a count of such samples. Otherwise a peak
  // of 0.5 prints as -6.0 dBFS, and silence as minus infinity, since the logarithm is not taken of
  // 0.
  char peakText[96];
  if (nonFinite > 0)
    std::snprintf(peakText, sizeof peakText, "not finite (%lld NaN or Inf samples)", nonFinite);
  else
    std::snprintf(peakText, sizeof peakText, "%.1f dBFS",
                  peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -HUGE_VAL);
  std::printf("%s -> %s: %lld frames in, %llu frames out at %d Hz, %s -> %s, %s, buffers of %u frames%s, "
              "output peak %s\n",
              o.input.c_str(), o.output.c_str(), static_cast<long long>(total),
              static_cast<unsigned long long>(written), rate, inLayout->name, outLayout->name, type->name, frames,
              o.accumulate ? ", accumulated" : "", peakText);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  const int parsed = parse(argc, argv, &o, &help);
  // parse returns kOk for help too, so this test has to come before run is reached with empty
  // paths.
  if (help) {
    usage(stdout);
    return kOk;
  }
  if (parsed != kOk) return parsed;
  return run(o);
}
