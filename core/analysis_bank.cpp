// Placeholder of the analysis side: open zeroes the analysis-bank memory and
// the split memory with its ring (all histories zero, ring position 0); the
// filter-bank work lays the bank, the split and the ring out in them.
#include "analysis_bank.h"

#include <cstring>

#include "layout.h"

extern "C" {

void analysis_filterbank_open(vek_cpdp_state* state) {
  vek::core::AnalysisSide& a = state->analysis;
  const uint32_t m = state->rate->samples_per_block / 4;
  const vek::core::AnalysisBytes bytes = vek::core::analysis_bytes(state->rate, state->info.flavour);
  std::memset(a.bank_memory, 0, bytes.bank);
  std::memset(a.split_memory, 0, bytes.split + bytes.ring);
  a.bank = nullptr;
  a.split = nullptr;
  for (void*& h : a.hybrid) h = nullptr;
  a.hybrid_bands = m + 13;
  a.ring_length = m == 64 && state->info.flavour == 0 ? 6 : 3;
  a.ring = nullptr;
  a.ring_position = 0;
}

void analysis_filterbank_close(vek_cpdp_state*) {}

}  // extern "C"
