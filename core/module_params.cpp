// Parameter record of the bass extraction: its defaults.
#include <cstring>

#include "params.h"

extern "C" {

void vek_cpdp_pvt_bass_extraction_param_init(vek_cpdp_bass_extraction_params* r) {
  std::memset(r, 0, sizeof *r);
  r->cutoff = 200;
}

}  // extern "C"
