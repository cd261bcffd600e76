// The upmix mode records and the per-block choice among them: the Lt/Rt 3D
// decoder's mode for stereo, otherwise the output mode's target layout and the
// input's ear-level layout, with the centre-keeping twins while the dialogue
// enhancer works on the centre.
#include "upmix_modes.h"

#include "core_state.h"
#include "layout_converters.h"
#include "vek/vek_cpdp_band.h"

extern "C" {

#define VEK_CPDP_DEFINE_UPMIX_MODE(name) \
  const vek_upmix_mode VEK_CPDP_PVT_VEK_UPMIX_MODE_##name = {&A_NGCS_UPMIX_PLAN_##name, nullptr};
VEK_NGCS_UPMIX_PLANS(VEK_CPDP_DEFINE_UPMIX_MODE)
#undef VEK_CPDP_DEFINE_UPMIX_MODE

const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_5D1D2_GAMING = {nullptr, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512};
const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_5D1D4_GAMING = {nullptr, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_514};
const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_7D1D2_GAMING = {nullptr, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_712};
const vek_upmix_mode VEK_UPMIX_MODE_STEREO_TO_7D1D4_GAMING = {nullptr, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714};

}  // extern "C"

namespace vek::core {

namespace {


// The layout an output mode renders in when it up-mixes, 0 for none.
uint32_t target_of(uint32_t mode, uint32_t ear) {
  switch (mode) {
    case 3:
    case 4:
      return kFormat51;
    case 5:
      return kFormat71;
    case 6:
    case 12:
    case 11:
    case 14:
      return kFormat512;
    case 7:
    case 13:
    case 15:
      return kFormat712;
    case 8:
    case 10:
      return ear == 7 ? kFormat71 : kFormat51;
    case 9:
      return ear == 7 ? kFormat712 : kFormat512;
    default:
      return 0;
  }
}

// One row of the plan table: the ear-level layout read, the target written,
// whether the plan serves only a virtualized mode, the plan and its
// centre-keeping twin, and the upper-band matrix with its column count.
struct PlanRow {
  uint32_t ear;
  uint32_t target;
  bool virtualized_only;
  const vek_upmix_mode* plan;
  const vek_upmix_mode* keep_centre;
  const float* matrix;
  uint32_t matrix_inputs;
};

const PlanRow kPlans[] = {
    {2, kFormat51, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_STEREO_TO_5CH1, nullptr,
     VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX, 2},
    {2, kFormat71, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_STEREO_TO_7CH1, nullptr,
     VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX, 2},
    {2, kFormat512, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_STEREO_TO_5D1D2, nullptr,
     VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX, 2},
    {2, kFormat712, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_STEREO_TO_7D1D2, nullptr,
     VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX, 2},
    {5, kFormat51, true, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_5CH1, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_5CH1_CC,
     nullptr, 0},
    {5, kFormat71, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_7CH1, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_7CH1_CC,
     VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX, 6},
    {5, kFormat512, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_5D1D2,
     &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_5D1D2_CC, VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_5D1D2, 6},
    {5, kFormat712, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_7D1D2,
     &VEK_CPDP_PVT_VEK_UPMIX_MODE_5CH1_TO_7D1D2_CC, VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX, 6},
    {7, kFormat71, true, &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_7CH1, &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_7CH1_CC,
     nullptr, 0},
    {7, kFormat512, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_5D1D2,
     &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_5D1D2_CC, VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2, 8},
    {7, kFormat712, false, &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_7D1D2,
     &VEK_CPDP_PVT_VEK_UPMIX_MODE_7CH1_TO_7D1D2_CC, VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_7D1D2, 8},
};

}  // namespace

bool virtualized_mode(uint32_t mode) { return (mode >= 8 && mode <= 11) || mode == 14 || mode == 15; }

UpmixChoice choose_upmix(const vek_cpdp_state& s, uint32_t format) {
  const UpmixChoice none = {nullptr, 0, nullptr, 0};
  if (s.surround_decoder_enable_eff == 0 && s.ltrt3d_enable_eff == 0) return none;
  const uint32_t total = format_total(format), ear = format_ear(format), heights = format_heights(format);
  if (s.ltrt3d_enable_eff != 0) {
    // Plain stereo goes to the decoder's gaming layout whatever the output
    // mode; anything else is left as it is.
    if (total != 2 || ear != 2) return none;
    if (s.ltrt3d_mode_eff == 1) return {&VEK_UPMIX_MODE_STEREO_TO_5D1D2_GAMING, kFormat512, nullptr, 0};
    if (s.ltrt3d_mode_eff == 2) return {&VEK_UPMIX_MODE_STEREO_TO_7D1D4_GAMING, kFormat714, nullptr, 0};
    return none;
  }
  if (format == 0 || heights != 0 || ear < 2) return none;
  const uint32_t mode = s.output_mode_eff;
  const uint32_t target = target_of(mode, ear);
  for (const PlanRow& row : kPlans) {
    if (row.ear != ear || row.target != target) continue;
    if (row.virtualized_only && !virtualized_mode(mode)) return none;
    const bool keep_centre = row.keep_centre != nullptr && s.de_enable_eff != 0;
    return {keep_centre ? row.keep_centre : row.plan, target, row.matrix, row.matrix_inputs};
  }
  return none;
}

}  // namespace vek::core
