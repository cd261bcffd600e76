// The static plans of the two upmixers: the layouts each plan reads and
// writes. The pairwise stages of the steering plans and the coefficient
// records of the Lt/Rt 3D plans come with the upmixers' configurations; until
// then a plan carries its channel counts and its output gain only.
#include "vek/ltrt3d.h"
#include "vek/ngcs.h"

namespace {
constexpr float kStereoGain = 1.1220185f;  // +1 dB on every channel of a stereo-input plan
}

extern "C" {

const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1 = {2, 6, kStereoGain, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_7CH1 = {2, 8, kStereoGain, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_5D1D2 = {2, 8, kStereoGain, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2 = {2, 10, kStereoGain, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1 = {6, 6, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1_CC = {6, 6, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1 = {6, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1_CC = {6, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2 = {6, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2_CC = {6, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2 = {6, 10, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2_CC = {6, 10, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1 = {8, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1_CC = {8, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2 = {8, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2_CC = {8, 8, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2 = {8, 10, 1.0f, 0, nullptr};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC = {8, 10, 1.0f, 0, nullptr};

const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512 = {nullptr, 0, 1, nullptr, 8, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_514 = {nullptr, 0, 1, nullptr, 10, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_712 = {nullptr, 0, 1, nullptr, 10, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714 = {nullptr, 0, 1, nullptr, 12, 0};

}  // extern "C"
