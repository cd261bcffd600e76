// The handshake of the rendering configurations between their setters and the
// audio thread.
//
// A setter raises a configuration's changed word under the core mutex when it
// stores a new requested configuration. The block pipeline pushes the
// effective configuration into the renderer and clears the word, without the
// mutex. A raise must not be lost when the pipeline clears the word between a
// setter's store and the commit that makes the new configuration effective,
// so the word counts raises, and the commit (under the mutex, on the audio
// thread) notes the count it made effective. The pipeline pushes when a
// committed count is noted and clears the word only if it still holds that
// count: a raise that came later keeps it raised for the next commit. The
// word is the only value the two threads share outside the mutex; it is
// accessed atomically everywhere they may overlap.
#pragma once

#include <atomic>
#include <cstdint>

namespace vek::core {

// Setter side, with the core mutex held. The count skips 0, which means no
// raise, when it wraps.
inline void raise_config_change(uint32_t& word) {
  std::atomic_ref<uint32_t> w(word);
  uint32_t old = w.load(std::memory_order_relaxed);
  while (!w.compare_exchange_weak(old, old == UINT32_MAX ? 1u : old + 1u, std::memory_order_relaxed)) {
  }
}

// Commit side, with the core mutex held, after the configuration became
// effective: every raise seen now announces an effective configuration.
inline void note_committed_change(const uint32_t& word, uint32_t& committed) {
  committed = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_relaxed);
}

// Pipeline side, after it pushed the effective configuration: forgets the
// committed raises and clears the word unless a setter raised it since.
inline void consume_config_change(uint32_t& word, uint32_t& committed) {
  if (committed == 0) return;
  uint32_t expected = committed;
  std::atomic_ref<uint32_t>(word).compare_exchange_strong(expected, 0u, std::memory_order_relaxed);
  committed = 0;
}

}  // namespace vek::core
