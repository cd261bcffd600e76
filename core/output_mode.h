// Output modes of the core: the processing format word of each mode.
#pragma once

#include <cstdint>

extern "C" {
// The format word of mode 0..15; 0 for any other value.
uint32_t VEK_CPDP_PVT_vek_cpdp_get_process_format(uint32_t mode);
}
