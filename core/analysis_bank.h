// Input side of the band domain: analysis filter bank, hybrid split and delay ring.
#pragma once

#include "core_state.h"

extern "C" {
void analysis_filterbank_open(vek_cpdp_state* state);
void analysis_filterbank_close(vek_cpdp_state* state);
}
