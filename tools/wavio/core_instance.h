// A processing core in heap memory of the queried sizes, for the command-line
// tools that drive the core's C API; shut down when it goes.
#pragma once

#include <vector>

#include "vek/vek_cpdp.h"

namespace wavio {

class CoreInstance {
 public:
  explicit CoreInstance(const vek_cpdp_init_info& info)
      : memory_(vek_cpdp_query_memory(&info)), scratch_(vek_cpdp_query_scratch(&info)) {
    if (!memory_.empty() && !scratch_.empty()) state_ = vek_cpdp_init(&info, memory_.data());
  }
  CoreInstance(const CoreInstance&) = delete;
  CoreInstance& operator=(const CoreInstance&) = delete;
  ~CoreInstance() {
    if (state_ != nullptr) vek_cpdp_shutdown(state_);
  }
  vek_cpdp_state* state() { return state_; }
  void* scratch() { return scratch_.data(); }

 private:
  std::vector<unsigned char> memory_, scratch_;
  vek_cpdp_state* state_ = nullptr;
};

}  // namespace wavio
