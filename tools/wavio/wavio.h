// WAV file helpers shared by the command-line tools: a closing handle, the
// output written to a temporary file and renamed over the target on success,
// the frame count a file's header declares, and the progress line.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace wavio {

// Closes a libsndfile handle when it goes.
struct SndFile {
  SNDFILE* handle = nullptr;
  SndFile() = default;
  SndFile(const SndFile&) = delete;
  SndFile& operator=(const SndFile&) = delete;
  ~SndFile() {
    if (handle != nullptr) sf_close(handle);
  }
};

// "processing: 1.0 s of 4.0 s (25%)" on stderr, rewritten in place.
class Progress {
 public:
  Progress(bool enabled, sf_count_t total, int rate) : enabled_(enabled), total_(total), rate_(rate) {}
  void update(sf_count_t done);
  void finish();

 private:
  double seconds(sf_count_t frames) const { return static_cast<double>(frames) / rate_; }
  bool enabled_;
  sf_count_t total_;
  int rate_;
  int shown_ = -1;
};

// True when both paths name one existing file (the same device and inode, so
// also through another spelling or a link): writing that output would destroy
// the input while it is being read.
bool same_file(const std::string& a, const std::string& b);
bool is_regular_file(const std::string& path);
// WAV, WAVEX or RF64.
bool is_wav(int format);

// Exit codes the tools share.
constexpr int kExitFileError = 1;    // a file cannot be read or written
constexpr int kExitUsageError = 2;   // bad command line
constexpr int kExitUnsupported = 3;  // readable input the tool cannot take

// Opens the WAV input of a tool that writes `output`, with the reason printed
// (after "tool: ") and the exit code answered when it cannot: an output that
// is the input file (usage), a file that cannot be read or whose data chunk
// declares more frames than it holds (file error), a file that is not WAV
// (unsupported). 0 with the file open in *in and its description in *info.
int open_input(const char* tool, const std::string& input, const std::string& output, SndFile* in, SF_INFO* info);

// Frames the data chunk of a little-endian WAV file declares (RIFF, or RF64
// with its ds64 chunk), from the file's header. The sound file library reads
// no further than the file goes and quietly counts only the frames it holds,
// so a file cut short would pass for a shorter one. False when the header does
// not say (no data chunk found, or the length left open as streaming writers
// do).
bool declared_frames(const std::string& path, uint64_t* frames);

// The output file while it is written: a temporary file beside the output,
// renamed over it only when the whole run has succeeded, so that a failure
// (input ending early, a full disk) leaves no truncated file that looks whole
// and keeps an earlier file of that name. It is removed on every failure.
class PendingOutput {
 public:
  explicit PendingOutput(std::string path) : path_(std::move(path)) {}
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput();
  // False with the reason in error().
  bool open(SF_INFO* info);
  SNDFILE* handle() const { return handle_; }
  // Finishes the temporary file and renames it over the output.
  bool commit();
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  std::string path_, temp_, error_;
  int fd_ = -1;
  SNDFILE* handle_ = nullptr;
};

}  // namespace wavio
