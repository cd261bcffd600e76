// The upmix mode records of the core and the choice of one per block.
#pragma once

#include <cstdint>

#include "vek/ltrt3d.h"
#include "vek/ngcs.h"

struct vek_cpdp_state;

extern "C" {

// One upmix plan of either upmixer; exactly one of the two is set.
typedef struct vek_upmix_mode {
  const ngcs_upmix_plan* ngcs_plan;
  const ltrt3d_upmix_plan* ltrt3d_plan;
} vek_upmix_mode;

// The 18 records of the steering plans, VEK_CPDP_PVT_VEK_UPMIX_MODE_<name>.
#define VEK_CPDP_DECLARE_UPMIX_MODE(name) extern const vek_upmix_mode VEK_CPDP_PVT_VEK_UPMIX_MODE_##name;
VEK_NGCS_UPMIX_PLANS(VEK_CPDP_DECLARE_UPMIX_MODE)
#undef VEK_CPDP_DECLARE_UPMIX_MODE

// The 4 records of the Lt/Rt 3D plans; the core selects the 5.1.2 and 7.1.4 ones.
extern const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_5D1D2_GAMING;
extern const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_5D1D4_GAMING;
extern const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_7D1D2_GAMING;
extern const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_7D1D4_GAMING;

}  // extern "C"

namespace vek::core {

// The plan of a block: its record (none without a plan), the format word of
// the layout it produces and the fixed matrix that up-mixes the upper bands
// alongside it (none for the plans that keep the ear-level layout and for
// the Lt/Rt 3D plans), with the matrix's column count.
struct UpmixChoice {
  const vek_upmix_mode* mode;
  uint32_t target;
  const float* matrix;
  uint32_t matrix_inputs;
};

// Output modes whose block is rendered by a virtualizer.
bool virtualized_mode(uint32_t mode);

// The plan for a block of the given format word under the effective upmixer
// switches, output mode and dialogue enhancer enable.
UpmixChoice choose_upmix(const vek_cpdp_state& state, uint32_t format);

}  // namespace vek::core
