// wavprocess: runs a WAV file through the processing core's C API and writes
// the result as a WAV file. See usage() for the options.
//
// The core works in whole blocks and delays its output by a fixed number of
// frames; the program feeds the input followed by enough silence, drops the
// delay from the front of the output and writes exactly as many frames as
// the input has, so that input and output line up sample for sample.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_instance.h"
#include "vek/vek_cpdp.h"
#include "wavio.h"

namespace {

using wavio::CoreInstance;
using wavio::PendingOutput;
using wavio::Progress;
using wavio::SndFile;

// Exit codes.
constexpr int kOk = 0;
constexpr int kFileError = wavio::kExitFileError;
constexpr int kUsageError = wavio::kExitUsageError;
constexpr int kUnsupported = wavio::kExitUnsupported;  // the input is readable but the core cannot take it

constexpr uint32_t kBlocksPerCall = 8;  // the most the core takes in one call
// Sizes the output buffer, is announced to the core as its maximum, and bounds the channel count
// accepted from vek_cpdp_prepare.
constexpr uint32_t kMaxChannels = 12;

// Channel layouts the core takes, with their format words and the plain
// output mode of the same layout.
struct Layout {
  const char* name;
  uint32_t channels;
  vek_cpdp_channel_format format;
  // Used when no --mode is given.
  vek_cpdp_output_mode plain_mode;
};
// Order matters: without --layout, find_layout takes the first entry with the right channel count.
// That makes 7.1 the default for 8 channels and 7.1.2 for 10, as the help text promises.
constexpr Layout kLayouts[] = {
    {"mono", 1, 0x11, 0},    {"stereo", 2, 0x22, 1},   {"5.1", 6, 0x156, 3},    {"7.1", 8, 0x178, 5},
    {"5.1.2", 8, 0x2158, 6}, {"7.1.2", 10, 0x217a, 7}, {"5.1.4", 10, 0x415a, 12}, {"7.1.4", 12, 0x417c, 13},
};

// How the core's buffers hold one sample.
struct Element {
  // Also selects the branch in Pcm::at, read_frames and write_frames.
  uint32_t core_type;  // VEK_CPDP_SAMPLE_*
  // Distance between neighbouring samples in the interleaved buffer, padding included.
  uint32_t bytes;
};

// Sample types the program reads and writes. The core writes 32-bit samples
// as Q31 values in 64-bit slots; the program keeps their low 32 bits.
struct SampleType {
  const char* name;
  // Matched against the input's format to find its row, and combined with SF_FORMAT_WAV to make
  // the output's.
  int subtype;  // libsndfile subtype
  Element in, out;
};
// Only s32 differs between in and out: 4 bytes per sample going in, 8 coming out. That is why
// write_frames has to repack it.
constexpr SampleType kTypes[] = {
    {"s16", SF_FORMAT_PCM_16, {VEK_CPDP_SAMPLE_S16, 2}, {VEK_CPDP_SAMPLE_S16, 2}},
    {"s32", SF_FORMAT_PCM_32, {VEK_CPDP_SAMPLE_S32, 4}, {VEK_CPDP_SAMPLE_Q31_IN_64, 8}},
    {"float", SF_FORMAT_FLOAT, {VEK_CPDP_SAMPLE_F32, 4}, {VEK_CPDP_SAMPLE_F32, 4}},
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: wavprocess [options] INPUT.wav OUTPUT.wav\n"
               "\n"
               "Runs INPUT through the processing core and writes OUTPUT as a WAV file.\n"
               "INPUT: 16-bit, 32-bit or float samples at 32000, 44100, 48000, 88200, 96000,\n"
               "176400 or 192000 Hz with 1, 2, 6, 8, 10 or 12 channels, in the order L, R, C,\n"
               "LFE, the other ear-level channels, then the height channels.\n"
               "\n"
               "OUTPUT has the input's sample rate and frame count and is aligned with it:\n"
               "the core's delay (512 to 2048 frames by rate and flavour) is removed, so it\n"
               "is not delayed against the input. It is written to a temporary file beside\n"
               "OUTPUT, which replaces OUTPUT only when the whole run has succeeded; OUTPUT\n"
               "must not name the INPUT file.\n"
               "\n"
               "options:\n"
               "  -m, --mode N       output mode 0..15 (default: the plain mode of the input's\n"
               "                     layout):\n"
               "                      0 mono            8  stereo, headphone virtualization\n"
               "                      1 stereo          9  stereo, headphone virtualization\n"
               "                      2 stereo, 2nd     10 5.1, speaker virtualization\n"
               "                        downmix type    11 5.1.2, speaker virtualization\n"
               "                      3 5.1             12 5.1.4\n"
               "                      4 5.1, 2nd        13 7.1.4\n"
               "                        downmix type    14 5.1.4, speaker virtualization\n"
               "                      5 7.1             15 7.1.4, speaker virtualization\n"
               "                      6 5.1.2\n"
               "                      7 7.1.2\n"
               "                     The output has the channel count the core reports for the\n"
               "                     mode: modes 10 and 11 render to 2 channels in speaker\n"
               "                     virtualizer mode 2.\n"
               "  -s, --speaker-virtualizer N  speaker virtualizer mode 1 or 2 (default 2)\n"
               "  -p, --variant N    processing variant: 0 full processing (default),\n"
               "                     1 no device processing, 2 no virtualization (the\n"
               "                     virtualizing modes become the plain mode of their layout)\n"
               "  -t, --type T       output samples: s16, s32 or float (default: the input's)\n"
               "  -f, --flavour N    filter bank at 32 to 48 kHz: 0 legacy, 1 low latency\n"
               "                     (default 1); higher rates always use low latency\n"
               "  -l, --layout L     layout of an 8- or 10-channel input: 7.1 or 5.1.2\n"
               "                     (default 7.1), 7.1.2 or 5.1.4 (default 7.1.2)\n"
               "  -n, --no-classifier  switch the content classifier off\n"
               "  -q, --quiet        no progress line\n"
               "  -h, --help         this text\n"
               "\n"
               "A progress line goes to stderr, a summary line to stdout.\n"
               "Exit status: 0 done, 1 file error, 2 bad command line, 3 input the core does\n"
               "not support.\n");
}

struct Options {
  std::string input, output;
  int mode = -1;  // -1: the plain mode of the input's layout
  uint32_t variant = 0;
  const SampleType* type = nullptr;  // nullptr: the input's
  uint32_t flavour = 1;
  // Empty: the first layout in the table with the input's channel count.
  std::string layout;
  uint32_t speaker_virtualizer = 2;
  bool classifier = true;
  bool quiet = false;
};

// Accepts a whole decimal number from 0 to max; on failure *out keeps its old value.
bool parse_uint(const char* text, uint32_t max, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // Empty text leaves end at text, and "12x" leaves it at the x. strtoul would accept a minus sign
  // and wrap the value, hence the test for it. A number too big for unsigned long comes back as
  // ULONG_MAX, which is above the small limits used here.
  if (end == text || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The pointer goes into the constant table, so it stays valid for the whole run; nullptr for an
// unknown name.
const SampleType* type_by_name(const std::string& name) {
  for (const SampleType& t : kTypes)
    if (name == t.name) return &t;
  return nullptr;
}

// A subtype outside the table, such as 24-bit PCM, gives nullptr, which run() reports as
// unsupported.
const SampleType* type_by_subtype(int subtype) {
  for (const SampleType& t : kTypes)
    if (subtype == t.subtype) return &t;
  return nullptr;
}

// Returns kOk, or the exit code after printing the reason.
int parse(int argc, char** argv, Options* o, bool* help) {
  // Paths are collected wherever they stand, so options may come before, between or after them.
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and advances i past it, so the loop does not
    // read it again as an option or a path. False when the option is the last argument.
    const auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    uint32_t n = 0;
    if (a == "-h" || a == "--help") {
      *help = true;
      // Returns at once, before later arguments are checked and with the paths possibly unset, so
      // the caller must look at *help before using the options.
      return kOk;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (a == "-n" || a == "--no-classifier") {
      o->classifier = false;
    } else if (a == "-m" || a == "--mode") {
      if (!value(&v) || !parse_uint(v, 15, &n)) {
        std::fprintf(stderr, "wavprocess: --mode needs a number 0..15\n");
        return kUsageError;
      }
      // Goes through n because mode is signed, with -1 kept for "not given".
      o->mode = static_cast<int>(n);
    } else if (a == "-p" || a == "--variant") {
      if (!value(&v) || !parse_uint(v, 2, &o->variant)) {
        std::fprintf(stderr, "wavprocess: --variant needs 0, 1 or 2\n");
        return kUsageError;
      }
    } else if (a == "-f" || a == "--flavour") {
      if (!value(&v) || !parse_uint(v, 1, &o->flavour)) {
        std::fprintf(stderr, "wavprocess: --flavour needs 0 or 1\n");
        return kUsageError;
      }
    } else if (a == "-s" || a == "--speaker-virtualizer") {
      // parse_uint only has an upper limit, so 0 is turned away here.
      if (!value(&v) || !parse_uint(v, 2, &o->speaker_virtualizer) || o->speaker_virtualizer == 0) {
        std::fprintf(stderr, "wavprocess: --speaker-virtualizer needs 1 or 2\n");
        return kUsageError;
      }
    } else if (a == "-t" || a == "--type") {
      // The order counts: type_by_name builds a string from v, which is still null when the value
      // is missing.
      if (!value(&v) || (o->type = type_by_name(v)) == nullptr) {
        std::fprintf(stderr, "wavprocess: --type needs s16, s32 or float\n");
        return kUsageError;
      }
    } else if (a == "-l" || a == "--layout") {
      if (!value(&v)) {
        std::fprintf(stderr, "wavprocess: --layout needs a layout name\n");
        return kUsageError;
      }
      // Not checked here, since whether a layout fits depends on the channel count, known only
      // once run() has opened the file.
      o->layout = v;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "wavprocess: unknown option %s (see --help)\n", a.c_str());
      return kUsageError;
    } else {
      // A lone "-" ends up here as an ordinary path, because the option test wants more than one
      // character.
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "wavprocess: needs an input and an output path (see --help)\n");
    return kUsageError;
  }
  o->input = paths[0];
  o->output = paths[1];
  return kOk;
}

// The layout of a file with the given channel count: the named one, or the
// first in the table with that many channels.
const Layout* find_layout(uint32_t channels, const std::string& name) {
  // 8 channels without a name give 7.1, 8 with "5.1.2" give that one, and 6 with "7.1" give
  // nullptr.
  for (const Layout& l : kLayouts)
    if (l.channels == channels && (name.empty() || name == l.name)) return &l;
  return nullptr;
}

// Frames per block: 4 slots of 64, 128 or 256 bands by rate.
uint32_t block_frames(uint64_t rate) { return rate <= 48000 ? 256 : (rate <= 96000 ? 512 : 1024); }

// Frames from input to output: the band-domain path (analysis, hybrid split,
// synthesis) plus the peak limiter's look-ahead of one slot.
uint32_t core_latency(uint64_t rate, uint32_t flavour) {
  // A slot is a quarter of a block. At 48000 Hz it is 64 frames, so the delay is 448 + 64 = 512
  // with flavour 1 and 961 + 64 = 1025 with flavour 0.
  const uint32_t slot = block_frames(rate) / 4;
  if (rate <= 48000) return (flavour == 0 ? 961u : 448u) + slot;
  // Flavour plays no part above 48000 Hz: 96000 Hz gives 896 + 128 = 1024 frames and 192000 Hz
  // gives 1792 + 256 = 2048.
  return (rate <= 96000 ? 896u : 1792u) + slot;
}

// Interleaved samples of one type with the per-channel pointers the core's
// buffer descriptions need.
class Pcm {
 public:
  // The storage starts out zeroed and never changes size, which keeps the pointers set below
  // valid.
  Pcm(Element element, uint32_t channels, uint32_t frames)
      : element_(element), bytes_(static_cast<size_t>(element.bytes) * channels * frames), pointers_(channels) {
    // Channel c starts c samples into the first frame: for stereo s16 the two pointers are at
    // bytes 0 and 2.
    for (uint32_t c = 0; c < channels; ++c)
      pointers_[c] = bytes_.data() + static_cast<size_t>(c) * element.bytes;
    // The channel count is given twice, the second time as the stride from one frame to the next,
    // counted in samples. The description points into this object's own vectors, so it must not
    // outlive the object.
    desc_ = {channels, channels, element.core_type, pointers_.data()};
  }
  const vek_cpdp_pcm_buffer* desc() const { return &desc_; }
  unsigned char* data() { return bytes_.data(); }
  void zero_from(uint32_t frame) {
    // Uses the channel count given at construction. Frame 0 silences the whole buffer, and a frame
    // equal to the capacity clears nothing.
    const size_t from = static_cast<size_t>(frame) * desc_.channels * element_.bytes;
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end(), 0);
  }
  // Sample i of the interleaved data in full scale, 1.0 at the top.
  float at(size_t i) const {
    // Integers are divided by their negative full scale, so an s16 sample of 16384 reads as 0.5
    // and -32768 as -1.0. Floats pass unscaled and may exceed 1.0 or be NaN.
    switch (element_.core_type) {
      case VEK_CPDP_SAMPLE_S16: {
        int16_t v;
        // Copied out with memcpy because the storage is plain bytes, not an array of the sample
        // type.
        std::memcpy(&v, bytes_.data() + 2 * i, 2);
        return static_cast<float>(v) / 32768.0f;
      }
      case VEK_CPDP_SAMPLE_S32:
      // Divided in double, which holds every 32-bit integer exactly; a float would round before
      // the division.
      case VEK_CPDP_SAMPLE_Q31_IN_64: return static_cast<float>(static_cast<double>(q31(i)) / 2147483648.0);
      default: {
        float v;
        std::memcpy(&v, bytes_.data() + 4 * i, 4);
        return v;
      }
    }
  }
  // Sample i of 32-bit or Q31-in-64-bit data as a 32-bit integer.
  int32_t q31(size_t i) const {
    int64_t v = 0;
    if (element_.core_type == VEK_CPDP_SAMPLE_Q31_IN_64) {
      std::memcpy(&v, bytes_.data() + 8 * i, 8);
      // The narrowing keeps the sign: a slot holding -1 gives -1.
      return static_cast<int32_t>(v);
    }
    int32_t w;
    std::memcpy(&w, bytes_.data() + 4 * i, 4);
    return w;
  }

 private:
  Element element_;
  std::vector<unsigned char> bytes_;
  std::vector<void*> pointers_;
  vek_cpdp_pcm_buffer desc_;
};

// Counts whole frames, not samples. libsndfile stores as many samples per frame as the file has
// channels, so the buffer must have been built with that same channel count.
sf_count_t read_frames(SNDFILE* f, const SampleType& t, unsigned char* to, sf_count_t frames) {
  switch (t.in.core_type) {
    case VEK_CPDP_SAMPLE_S16: return sf_readf_short(f, reinterpret_cast<short*>(to), frames);
    case VEK_CPDP_SAMPLE_S32: return sf_readf_int(f, reinterpret_cast<int*>(to), frames);
    default: return sf_readf_float(f, reinterpret_cast<float*>(to), frames);
  }
}

// Writes frames of the output from frame first on; packed holds the 32-bit
// samples taken out of their 64-bit slots.
sf_count_t write_frames(SNDFILE* f, const SampleType& t, Pcm& output, uint32_t channels, size_t first,
                        sf_count_t frames, std::vector<int32_t>& packed) {
  // Counted in samples: the casts below come before the addition, so it must not be scaled by the
  // sample size. channels is the count the core delivers, not the larger one the buffer was
  // allocated for.
  const size_t offset = first * channels;
  switch (t.out.core_type) {
    case VEK_CPDP_SAMPLE_S16:
      return sf_writef_short(f, reinterpret_cast<const short*>(output.data()) + offset, frames);
    case VEK_CPDP_SAMPLE_Q31_IN_64:
      // The caller owns packed and passes it again on each call, so its memory is reused.
      packed.resize(static_cast<size_t>(frames) * channels);
      for (size_t i = 0; i < packed.size(); ++i) packed[i] = output.q31(offset + i);
      return sf_writef_int(f, packed.data(), frames);
    default: return sf_writef_float(f, reinterpret_cast<const float*>(output.data()) + offset, frames);
  }
}

// Checks the input, sets up the core, then reads, processes and writes in one loop before
// committing the output. Each failure prints its reason and returns an exit code; the local
// objects then close the input, shut the core down and delete an uncommitted output. Nothing
// touches the output path until the commit.
int run(const Options& o) {
  SF_INFO in_info{};
  SndFile in;
  if (const int opened = wavio::open_input("wavprocess", o.input, o.output, &in, &in_info); opened != kOk)
    return opened;
  // The mask drops the container and byte-order bits, leaving the sample encoding.
  const SampleType* in_type = type_by_subtype(in_info.format & SF_FORMAT_SUBMASK);
  if (in_type == nullptr) {
    std::fprintf(stderr, "wavprocess: %s: unsupported sample format (supported: 16-bit, 32-bit, float)\n",
                 o.input.c_str());
    return kUnsupported;
  }
  const SampleType& out_type = o.type != nullptr ? *o.type : *in_type;
  const uint32_t channels = in_info.channels > 0 ? static_cast<uint32_t>(in_info.channels) : 0;
  const Layout* layout = find_layout(channels, o.layout);
  if (layout == nullptr) {
    // The second lookup ignores the name and so tells the two errors apart: "5.1.4" for an
    // 8-channel file is a wrong layout, while 3 channels fit no layout at all.
    if (!o.layout.empty() && find_layout(channels, "") != nullptr)
      std::fprintf(stderr, "wavprocess: layout %s does not have %u channels\n", o.layout.c_str(), channels);
    else
      std::fprintf(stderr, "wavprocess: %s: unsupported channel count %u (supported: 1, 2, 6, 8, 10, 12)\n",
                   o.input.c_str(), channels);
    return kUnsupported;
  }

  vek_cpdp_init_info info{};
  info.sample_rate = static_cast<uint64_t>(in_info.samplerate > 0 ? in_info.samplerate : 0);
  info.flavour = o.flavour;
  // --no-classifier sets both fields: processing disabled here and the binaural part not enabled
  // below.
  info.mi_process_disable = o.classifier ? 0 : 1;
  info.mi_binaural_enable = o.classifier ? 1 : 0;
  info.virtual_bass_process_enable = 0;
  info.max_output_channels = kMaxChannels;
  info.processing_variant = o.variant;
  // A memory size of 0 is taken as the core refusing the rate. Asking before CoreInstance is built
  // allows a message that names the rate; afterwards only a null state would show.
  if (vek_cpdp_query_memory(&info) == 0) {
    std::fprintf(stderr,
                 "wavprocess: %s: unsupported sample rate %d Hz (supported: 32000, 44100, 48000, 88200, 96000, "
                 "176400, 192000)\n",
                 o.input.c_str(), in_info.samplerate);
    return kUnsupported;
  }
  CoreInstance core(info);
  if (core.state() == nullptr) {
    std::fprintf(stderr, "wavprocess: the core does not open at %d Hz\n", in_info.samplerate);
    return kUnsupported;
  }
  // Stays as chosen here for the whole run and is repeated in the error and summary lines.
  const vek_cpdp_output_mode mode = o.mode >= 0 ? static_cast<uint32_t>(o.mode) : layout->plain_mode;
  vek_cpdp_output_mode_set(core.state(), mode, 0, nullptr);
  vek_cpdp_speaker_virtualizer_mode_set(core.state(), static_cast<int32_t>(o.speaker_virtualizer));

  // info.sample_rate feeds both helpers, so the block length and the delay always belong to the
  // same rate the core was opened with.
  const uint32_t block = block_frames(info.sample_rate);
  const uint32_t latency = core_latency(info.sample_rate, info.flavour);
  const sf_count_t frames = in_info.frames;
  const uint32_t call_frames = kBlocksPerCall * block;
  // Input and the silence behind it that pushes the last frames out, in whole blocks.
  const sf_count_t fed = (frames + latency + block - 1) / block * block;

  // Big enough for one full call, which at 48000 Hz is 8 blocks of 256, or 2048 frames.
  Pcm input(in_type->in, channels, call_frames);
  // Allocated for the most channels possible, because the real count is known only after the first
  // vek_cpdp_prepare.
  Pcm output(out_type.out, kMaxChannels, call_frames);
  std::vector<int32_t> packed;
  // A copy, since the channel count and stride are changed later while desc() is read-only. Its
  // pointers still lead into output.
  vek_cpdp_pcm_buffer out_desc = *output.desc();
  // Declared outside the loop, so any return before the commit throws the temporary file away.
  PendingOutput out(o.output);
  // 0 means that the output file has not been opened yet.
  uint32_t out_channels = 0;
  sf_count_t read = 0, written = 0;
  long long non_finite_in = 0, non_finite_out = 0;
  float peak = 0.0f;
  Progress progress(!o.quiet, frames, in_info.samplerate);
  progress.update(0);

  // Example with 5000 frames at 48000 Hz and a delay of 512: fed is 5767 / 256 = 22 blocks, or
  // 5632 frames. The calls take 2048, 2048 and 1536 frames, read 2048, 2048 and 904, and write
  // 1536, 2048 and 1416, which adds up to 5000.
  for (sf_count_t position = 0; position < fed; position += call_frames) {
    // Always a whole number of blocks, since both fed and call_frames are multiples of block.
    const uint32_t now = static_cast<uint32_t>(std::min<sf_count_t>(call_frames, fed - position));
    // Falls to 0 once the input is used up; the call then carries silence alone.
    const sf_count_t wanted = std::min<sf_count_t>(now, frames - read);
    const sf_count_t got = wanted > 0 ? read_frames(in.handle, *in_type, input.data(), wanted) : 0;
    // Fewer frames than the header promised is an error, not an early end: carrying on would pad
    // the gap with silence and hide the loss.
    if (got < wanted) {
      progress.finish();
      std::fprintf(stderr, "wavprocess: %s ends early after %lld of %lld frames\n", o.input.c_str(),
                   static_cast<long long>(read + got), static_cast<long long>(frames));
      return kFileError;
    }
    read += got;
    // Must follow each read, because the buffer still holds the previous call's samples behind the
    // new ones.
    input.zero_from(static_cast<uint32_t>(got));
    if (in_type->in.core_type == VEK_CPDP_SAMPLE_F32)
      for (size_t i = 0; i < static_cast<size_t>(got) * channels; ++i) non_finite_in += std::isfinite(input.at(i)) ? 0 : 1;

    // Comes before vek_cpdp_process in each round: its result is the output channel count, which
    // the output description needs before the core writes through it.
    const uint32_t n = vek_cpdp_prepare(core.state(), now / block, input.desc(), layout->format, nullptr, nullptr,
                                        nullptr, nullptr);
    // 0 is a refusal, more than 12 would not fit the output buffer, and a change during the run
    // cannot be stored, as a WAV file has a single channel count.
    if (n == 0 || n > kMaxChannels || (out_channels != 0 && n != out_channels)) {
      progress.finish();
      std::fprintf(stderr, "wavprocess: the core does not take %s input in output mode %u (%u output channels)\n",
                   layout->name, mode, n);
      return kUnsupported;
    }
    if (out_channels == 0) {
      out_channels = n;
      // The output's elements interleaved by its own channel count.
      out_desc.channels = n;
      // The channel pointers need no change: channel c still starts c samples in, and the smaller
      // stride packs the frames closely, as libsndfile expects them.
      out_desc.stride = n;
      SF_INFO out_info{};
      out_info.samplerate = in_info.samplerate;
      out_info.channels = static_cast<int>(n);
      out_info.format = SF_FORMAT_WAV | out_type.subtype;
      // Opened only now because the header needs the channel count. A combination the core refuses
      // on the first call therefore creates no temporary file.
      if (!out.open(&out_info)) {
        progress.finish();
        std::fprintf(stderr, "wavprocess: cannot write %s: %s\n", o.output.c_str(), out.error().c_str());
        return kFileError;
      }
    }
    vek_cpdp_process(core.state(), &out_desc, core.scratch());

    // Keep output frames latency .. latency + frames - 1: the input's, aligned.
    const sf_count_t first = std::max<sf_count_t>(position, latency);
    // Positions count output frames from the start of the run. In the example above the first call
    // keeps 512 up to 2048, and the last keeps 4096 up to 5512 and drops the 120 frames after
    // that.
    const sf_count_t last = std::min<sf_count_t>(position + now, latency + frames);
    // Empty when a call lies wholly inside the delay, or when the input has no frames; nothing is
    // written then.
    if (first < last) {
      const size_t offset = static_cast<size_t>(first - position) * n;
      // Only the kept frames are examined, so the dropped delay and tail affect neither the peak
      // nor the count of bad samples.
      for (size_t i = offset; i < offset + static_cast<size_t>(last - first) * n; ++i) {
        const float v = output.at(i);
        if (std::isfinite(v))
          peak = std::max(peak, std::fabs(v));
        else
          ++non_finite_out;
      }
      // A short count means that the write failed, for example on a full disk; the return then
      // discards the temporary file.
      if (write_frames(out.handle(), out_type, output, n, static_cast<size_t>(first - position), last - first,
                       packed) != last - first) {
        progress.finish();
        std::fprintf(stderr, "wavprocess: cannot write %s: %s\n", o.output.c_str(), sf_strerror(out.handle()));
        return kFileError;
      }
      written += last - first;
    }
    // written trails read by the delay until the end, so 100% appears only when the last frame has
    // been written.
    progress.update(std::min(read, written));
  }
  progress.finish();
  // Every run opens the output: even an empty input is followed by silence.
  if (!out.commit()) {
    std::fprintf(stderr, "wavprocess: cannot finish %s: %s\n", o.output.c_str(), out.error().c_str());
    return kFileError;
  }
  if (non_finite_in > 0)
    std::fprintf(stderr, "wavprocess: warning: %s holds %lld NaN or Inf samples\n", o.input.c_str(), non_finite_in);

  // Bad samples are only reported and do not change the exit status. A peak of 0.5 prints as -6.0
  // dBFS, float output above full scale gives a positive figure, and pure silence gives minus
  // infinity without taking the logarithm of 0.
  char peak_text[96];
  if (non_finite_out > 0)
    std::snprintf(peak_text, sizeof peak_text, "not finite (%lld NaN or Inf samples)", non_finite_out);
  else
    std::snprintf(peak_text, sizeof peak_text, "%.1f dBFS",
                  peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -HUGE_VAL);
  std::printf("%s -> %s: %lld frames at %d Hz, %u -> %u channels (%s, mode %u, variant %u), %s, output peak %s\n",
              o.input.c_str(), o.output.c_str(), static_cast<long long>(written), in_info.samplerate, channels,
              out_channels, layout->name, mode, o.variant, out_type.name, peak_text);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  const int parsed = parse(argc, argv, &o, &help);
  // Tested before the exit code, because parse also returns kOk for help, with options that run()
  // could not use.
  if (help) {
    usage(stdout);
    return kOk;
  }
  if (parsed != kOk) return parsed;
  return run(o);
}
