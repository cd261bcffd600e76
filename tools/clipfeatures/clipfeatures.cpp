// clipfeatures: runs a stereo WAV file through vek_cpdp_process with the
// classifier, its steering and its binaural switch on, one block per call,
// and writes one record per clip the classifier scored: the clip vector as
// the models saw it (read after the call, so with the classifier's in-place
// changes) and the 21 result words. See usage() for the record layout.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core_instance.h"
#include "core_state.h"
#include "feature_framework.h"
#include "vek/mi_vek.h"
#include "vek/milib.h"
#include "vek/vek_cpdp.h"
#include "wavio.h"

namespace {

using wavio::CoreInstance;

// Count of floats copied out of clip_input->values for one record. It must not exceed what that
// array holds, because the memcpy in run takes 4 * 688 = 2752 bytes unchecked.
constexpr uint32_t kClipValues = 688;
constexpr uint32_t kResultWords = 21;
constexpr uint32_t kRecordHead = 3;
// 3 + 688 + 21 = 712 words, or 2848 bytes a record. The records carry no header or separator, so a
// reader finds record n at byte 2848 * n.
constexpr uint32_t kRecordWords = kRecordHead + kClipValues + kResultWords;
constexpr uint32_t kStereoFormat = 0x22;
constexpr vek_cpdp_output_mode kStereoMode = 1;

void usage(FILE* to) {
  std::fprintf(to,
               "usage: clipfeatures [--segment FRAMES] [-q] INPUT.wav OUTPUT\n"
               "\n"
               "Runs the stereo INPUT (32000, 44100 or 48000 Hz) through the processing core\n"
               "with the classifier, all its steering switches and its binaural switch on, and\n"
               "writes to OUTPUT one record of %u little-endian 32-bit words per scored clip:\n"
               "  u32 segment, u32 clip within the segment, u32 block within the segment after\n"
               "  whose call the clip was scored, f32 clip vector[%u], f32 result words[%u].\n"
               "A last part of INPUT shorter than a 256-frame block is not run.\n"
               "\n"
               "  --segment FRAMES  clear the core every FRAMES frames (a multiple of the\n"
               "                    256-frame block), so that each segment is classified on its\n"
               "                    own; default: the whole file is one segment\n"
               "  -q, --quiet       no summary line\n",
               kRecordWords, kClipValues, kResultWords);
}

// run calls this once, before the first block, and does not repeat it after vek_cpdp_clear, so a
// segmented run relies on the switches outlasting a clear.
void steering_on(vek_cpdp_state* s) {
  vek_cpdp_mi2ieq_steering_enable_set(s, 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, 1);
  vek_cpdp_mi2surround_compressor_steering_enable_set(s, 1);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
  vek_cpdp_mi2virtualizer_binaural_steering_enable_set(s, 1);
}

struct Options {
  std::string input, output;
  uint64_t segment = 0;  // 0: one segment
  bool quiet = false;
};

// Returns 0 or the exit code for main to return. Help ends the scan at once with 0 and leaves the
// paths empty, so the caller has to look at *help before it uses the options.
int parse(int argc, char** argv, Options* o, bool* help) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      *help = true;
      return 0;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else if (a == "--segment") {
      char* end = nullptr;
      // A missing value becomes an empty string. strtoull then converts nothing and leaves end ==
      // v, so the test below rejects it like any other bad number.
      const char* v = i + 1 < argc ? argv[++i] : "";
      const unsigned long long n = std::strtoull(v, &end, 10);
      // strtoull accepts a minus sign and wraps the value, hence the test on v[0]. 512 passes; 300
      // fails with remainder 44. A number too large for the type comes back as the maximum, whose
      // remainder is 255, so it fails as well.
      if (end == v || *end != '\0' || v[0] == '-' || n == 0 || n % 256 != 0) {
        std::fprintf(stderr, "clipfeatures: --segment needs a positive multiple of 256 frames\n");
        return wavio::kExitUsageError;
      }
      o->segment = n;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here: it is one character long and is taken as a path.
      std::fprintf(stderr, "clipfeatures: unknown option %s (see --help)\n", a.c_str());
      return wavio::kExitUsageError;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "clipfeatures: needs an input and an output path (see --help)\n");
    return wavio::kExitUsageError;
  }
  o->input = paths[0];
  o->output = paths[1];
  return 0;
}

int run(const Options& o) {
  SF_INFO in_info{};
  wavio::SndFile in;
  if (const int opened = wavio::open_input("clipfeatures", o.input, o.output, &in, &in_info); opened != 0)
    return opened;
  if (in_info.channels != 2 ||
      (in_info.samplerate != 48000 && in_info.samplerate != 44100 && in_info.samplerate != 32000)) {
    std::fprintf(stderr, "clipfeatures: %s: needs stereo at 32000, 44100 or 48000 Hz (has %d channels at %d Hz)\n",
                 o.input.c_str(), in_info.channels, in_info.samplerate);
    return wavio::kExitUnsupported;
  }
  vek_cpdp_init_info info{};
  info.sample_rate = static_cast<uint64_t>(in_info.samplerate);
  info.flavour = 1;
  info.mi_process_disable = 0;
  info.mi_binaural_enable = 1;
  info.max_output_channels = 2;
  CoreInstance core(info);
  // The state pointer is the sign that the core opened. It has to be tested before the classifier
  // is reached through it below.
  if (core.state() == nullptr) {
    std::fprintf(stderr, "clipfeatures: the core does not open at %d Hz\n", in_info.samplerate);
    return wavio::kExitUnsupported;
  }
  vek_cpdp_state* s = core.state();
  vek_cpdp_output_mode_set(s, kStereoMode, 0, nullptr);
  steering_on(s);
  // Both pointers are fetched once and used until the last block, across any vek_cpdp_clear, so
  // they count on the classifier's state staying at the same address.
  mi_internal_state* internal = s->classifier->handle->internal;
  const feature_state* features = internal->features;

  FILE* out = std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "clipfeatures: cannot write %s\n", o.output.c_str());
    return wavio::kExitFileError;
  }
  constexpr uint32_t kBlock = 256;
  std::vector<float> input(2 * kBlock), output(2 * kBlock);
  // The samples are interleaved: frame f of channel c is input[2 * f + c], so the two channel
  // pointers start one sample apart. They point into the vectors, which must not be resized after
  // this.
  void* in_channels[2] = {input.data(), input.data() + 1};
  void* out_channels[2] = {output.data(), output.data() + 1};
  const vek_cpdp_pcm_buffer in_desc{2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
  const vek_cpdp_pcm_buffer out_desc{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
  // Zero when no segment length was given, which switches the clearing off. --segment 512 gives 2
  // blocks.
  const uint64_t segment_blocks = o.segment / kBlock;
  std::vector<uint32_t> record(kRecordWords);
  uint32_t segment = 0, clip = 0, records = 0;
  uint64_t block_in_segment = 0;
  int status = 0;
  // Runs whole blocks only: a file of 1000 frames gives 3 blocks, and its last 232 frames are left
  // out.
  for (sf_count_t at = 0; at + kBlock <= in_info.frames; at += kBlock) {
    if (sf_readf_float(in.handle, input.data(), kBlock) != kBlock) {
      std::fprintf(stderr, "clipfeatures: %s ends early\n", o.input.c_str());
      status = wavio::kExitFileError;
      break;
    }
    // The clear waits until another block has been read, so a file that ends on a segment boundary
    // does not count an empty segment. 1024 frames with --segment 512 clear once, before the third
    // block, and the summary says 2 segments.
    if (segment_blocks != 0 && block_in_segment == segment_blocks) {
      // This has to precede the reading of counter_before. Otherwise a frame counter set back by
      // the clear would look like a scored clip.
      vek_cpdp_clear(s);
      ++segment;
      clip = 0;
      block_in_segment = 0;
    }
    // A clip is written when the frame counter reaches the clip length, and
    // the counter then steps back; one block holds at most one frame.
    const uint32_t counter_before = features->frame_counter;
    if (vek_cpdp_prepare(s, 1, &in_desc, kStereoFormat, nullptr, nullptr, nullptr, nullptr) != 2) {
      std::fprintf(stderr, "clipfeatures: the core does not take the stereo input\n");
      status = wavio::kExitUnsupported;
      break;
    }
    vek_cpdp_process(s, &out_desc, core.scratch());
    ++block_in_segment;
    // An equal or larger counter means no clip was scored in this call. The vector and result have
    // to be copied now, before the next call can change them.
    if (features->frame_counter < counter_before) {
      record[0] = segment;
      record[1] = clip++;
      // block_in_segment already counts the block just processed, so one less is its index from 0.
      record[2] = static_cast<uint32_t>(block_in_segment - 1);
      // Copied bit for bit into the integer record, so the head and the floats go out in one write
      // without conversion.
      std::memcpy(&record[kRecordHead], internal->clip_input->values, 4 * kClipValues);
      std::memcpy(&record[kRecordHead + kClipValues], internal->result.w, 4 * kResultWords);
      if (std::fwrite(record.data(), 4, kRecordWords, out) != kRecordWords) {
        std::fprintf(stderr, "clipfeatures: cannot write %s\n", o.output.c_str());
        status = wavio::kExitFileError;
        break;
      }
      ++records;
    }
  }
  // fclose comes first in the condition, so the file is closed after an early break too. It also
  // flushes buffered records, so a write error may show only here; an earlier error keeps its own
  // status.
  if (std::fclose(out) != 0 && status == 0) {
    std::fprintf(stderr, "clipfeatures: cannot finish %s\n", o.output.c_str());
    status = wavio::kExitFileError;
  }
  if (status == 0 && !o.quiet)
    std::printf("%s -> %s: %u clips in %u segments at %d Hz\n", o.input.c_str(), o.output.c_str(), records,
                segment + 1, in_info.samplerate);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  const int parsed = parse(argc, argv, &o, &help);
  // Help is tested first because parse returns 0 for it as well, and run would start with empty
  // paths.
  if (help) {
    usage(stdout);
    return 0;
  }
  if (parsed != 0) return parsed;
  return run(o);
}
