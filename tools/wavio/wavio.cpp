/*
 * Vets an input WAV before a tool processes it, and puts the output in place whole or not at all.
 * open_input refuses an output that is the input, opens the file through libsndfile and compares
 * its frame count with the one declared_frames finds by walking the chunk headers itself.
 * PendingOutput expects open, then writes through handle(), then commit; if commit has not
 * succeeded, its destructor closes and deletes the temporary file. Progress writes to stderr only
 * when the whole percentage changes.
 */
#include "wavio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace wavio {

void Progress::update(sf_count_t done) {
  if (!enabled_ || total_ <= 0) return;
  // Rounds down: of 192000 frames, 1919 give 0% and 1920 give 1%.
  const int percent = static_cast<int>(std::min<sf_count_t>(100, done * 100 / total_));
  if (percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\rprocessing: %.1f s of %.1f s (%d%%)", seconds(done), seconds(total_), percent);
  std::fflush(stderr);
}

void Progress::finish() {
  // shown_ is still -1 when no line was printed, and then no newline is due.
  if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\n");
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  // An output that does not exist yet fails stat and so counts as a different file.
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool is_regular_file(const std::string& path) {
  struct stat x {};
  return stat(path.c_str(), &x) == 0 && S_ISREG(x.st_mode);
}

bool is_wav(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

namespace {

uint64_t little_endian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // Starts at the last, most significant byte: 10 01 00 00 in hex gives 0x110.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool declared_frames(const std::string& path, uint64_t* frames) {
  std::ifstream f(path, std::ios::binary);
  unsigned char riff[12];
  if (!f.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
  const bool rf64 = std::memcmp(riff, "RF64", 4) == 0 || std::memcmp(riff, "BW64", 4) == 0;
  if (!rf64 && std::memcmp(riff, "RIFF", 4) != 0) return false;  // big-endian RIFX: not walked
  uint64_t data64 = 0, block_align = 0;
  unsigned char head[8];
  while (f.read(reinterpret_cast<char*>(head), sizeof head)) {
    const uint64_t size = little_endian(head + 4, 4);
    const std::streamoff body = f.tellg();
    unsigned char field[16];
    if (std::memcmp(head, "ds64", 4) == 0 && f.read(reinterpret_cast<char*>(field), 16)) {
      // The ds64 body starts with the 64-bit RIFF size; the data size follows at offset 8.
      data64 = little_endian(field + 8, 8);
    } else if (std::memcmp(head, "fmt ", 4) == 0 && f.read(reinterpret_cast<char*>(field), 14)) {
      block_align = little_endian(field + 12, 2);
    } else if (std::memcmp(head, "data", 4) == 0) {
      // An RF64 file marks its 32-bit size as unused with all ones. 192000 bytes at a block align
      // of 4 make 48000 frames.
      const uint64_t bytes = rf64 && size == 0xFFFFFFFFu ? data64 : size;
      if (block_align == 0 || (!rf64 && size == 0xFFFFFFFFu)) return false;
      *frames = bytes / block_align;
      return true;
    }
    // A body too short for the read above sets the fail bit, and seekg would then do nothing.
    f.clear();
    // Chunks are padded to even length, so a size of 5 skips 6 bytes, counted from the body's
    // start however much of it was read.
    f.seekg(body + static_cast<std::streamoff>(size + (size & 1)));
  }
  return false;
}

int open_input(const char* tool, const std::string& input, const std::string& output, SndFile* in, SF_INFO* info) {
  if (same_file(input, output)) {
    std::fprintf(stderr, "%s: the output %s is the input file %s: choose another output path\n", tool, output.c_str(),
                 input.c_str());
    return kExitUsageError;
  }
  in->handle = sf_open(input.c_str(), SFM_READ, info);
  if (in->handle == nullptr) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, input.c_str(), sf_strerror(nullptr));
    return kExitFileError;
  }
  if (!is_wav(info->format)) {
    std::fprintf(stderr, "%s: %s is not a WAV file\n", tool, input.c_str());
    return kExitUnsupported;
  }
  uint64_t declared = 0;
  // The header check opens the path a second time, which a pipe could not replay.
  if (is_regular_file(input) && declared_frames(input, &declared) && declared > static_cast<uint64_t>(info->frames)) {
    std::fprintf(stderr, "%s: %s: its data chunk declares %llu frames, but the file holds only %lld\n", tool,
                 input.c_str(), static_cast<unsigned long long>(declared), static_cast<long long>(info->frames));
    return kExitFileError;
  }
  return 0;
}

PendingOutput::~PendingOutput() {
  if (handle_ != nullptr) sf_close(handle_);
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool PendingOutput::open(SF_INFO* info) {
  const std::filesystem::path target(path_);
  // The temporary file shares the target's directory because rename cannot cross file systems.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  std::string name = (dir / hidden).string();
  fd_ = mkstemp(name.data());
  if (fd_ < 0) return fail(std::strerror(errno));
  temp_ = name;
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value goes straight back; 022 gives mode
  // 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  // SF_FALSE leaves the descriptor to this class, so sf_close does not close it.
  handle_ = sf_open_fd(fd_, SFM_WRITE, info, SF_FALSE);
  return handle_ != nullptr || fail(sf_strerror(nullptr));
}

bool PendingOutput::commit() {
  const int closed = sf_close(handle_);
  // Cleared before the result is checked, so that the destructor cannot close the handle twice.
  handle_ = nullptr;
  if (closed != 0) return fail(sf_error_number(closed));
  const int descriptor = fd_;
  fd_ = -1;
  if (close(descriptor) != 0 || rename(temp_.c_str(), path_.c_str()) != 0) return fail(std::strerror(errno));
  // Only after the rename: if that fails, the destructor still has the name to delete.
  temp_.clear();
  return true;
}

}  // namespace wavio
