// The interface of a process-chain node. Each node owns the next; the last,
// the core bridge, is the only one that fills its own parameter cache, and
// the dump of a chain is that cache's.
#pragma once

#include <cstdint>

#include "buffer_provider.h"
#include "system/audio.h"
#include "vekparamstorage/VekParamCache.h"

namespace movra {

// The file every commit of parameters dumps to.
inline constexpr char kParamDumpPath[] = "/data/misc/audioserver/effect_params.txt";
// Bit 0: dump to the file; bit 1: dump to the log.
inline constexpr char kParamTeeProperty[] = "vendor.movra.vek.param.tee";

class IZylProcess {
 public:
  IZylProcess() = default;
  virtual ~IZylProcess() = default;
  IZylProcess(const IZylProcess&) = delete;
  IZylProcess& operator=(const IZylProcess&) = delete;

  virtual int init() = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual int configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                        audio_channel_mask_t outMask) = 0;
  virtual int getParam(int id, int* values, int* count) = 0;
  virtual int setParam(int id, const int* values, int count) = 0;
  virtual int process(BufferProvider* in, BufferProvider* out) = 0;
  virtual int deviceChanged() { return 0; }
  virtual int reset(int virtualBassType);
  // Writes this node's cache as the tee property asks; 0, or -EINVAL when
  // the file cannot be opened.
  virtual int dumpParams(const char* path);

  const VekParamCache& paramCache() const { return mParamCache; }

  // Logs a long parameter in rows of 80 values.
  static void dumpExtraLongParam(int id, const int* values, int count);

 protected:
  VekParamCache mParamCache;
};

}  // namespace movra
