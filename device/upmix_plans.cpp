// The static plans of the two upmixers. A steering plan runs its pairwise
// stages in order: each names its configuration, the map positions of its two
// inputs and the buffer channel of every output. The coefficient records of
// the Lt/Rt 3D plans come with that upmixer.
#include "vek/ltrt3d.h"
#include "vek/ngcs.h"

namespace {

// Used by the four stereo-input plans; the plans with 6 or 8 inputs run at gain 1.
constexpr float kStereoGain = 1.1220185f;  // +1 dB on every channel of a stereo-input plan

// Each entry is the buffer channel that receives the output at that position. Inputs are named by
// position too, so inputs 0 and 2 of this map read channels 0 and 1. Channel 3 appears in none of
// the maps, so no stage addresses it.
const uint32_t kMap02145[5] = {0u, 2u, 1u, 4u, 5u};
const uint32_t kMap0214567[7] = {0u, 2u, 1u, 4u, 5u, 6u, 7u};
const uint32_t kMap021456789[9] = {0u, 2u, 1u, 4u, 5u, 6u, 7u, 8u, 9u};
const uint32_t kMap0145[4] = {0u, 1u, 4u, 5u};
// Here positions 0 and 1 are channels 4 and 5, and positions 2 and 3 are channels 6 and 7; the
// 8-to-8 plans use both pairs as inputs.
const uint32_t kMap4567[4] = {4u, 5u, 6u, 7u};
const uint32_t kMap014567[6] = {0u, 1u, 4u, 5u, 6u, 7u};
const uint32_t kMap0167[4] = {0u, 1u, 6u, 7u};
const uint32_t kMap456789[6] = {4u, 5u, 6u, 7u, 8u, 9u};
const uint32_t kMap0189[4] = {0u, 1u, 8u, 9u};
const uint32_t kMap01456789[8] = {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u};
const uint32_t kMap6789[4] = {6u, 7u, 8u, 9u};
const uint32_t kMap4589[4] = {4u, 5u, 8u, 9u};

// The map's length has to match the number of outputs of the stage's configuration, since the
// stage record carries no length of its own.
const ngcs_upmix_stage kStages_STEREO_TO_5CH1[1] = {
    {&A_NGCS_CONFIG_0, 0u, 2u, kMap02145},
};
const ngcs_upmix_stage kStages_STEREO_TO_7CH1[1] = {
    {&A_NGCS_CONFIG_1, 0u, 2u, kMap0214567},
};
// Same map as the 7CH1 table above; just the configuration differs.
const ngcs_upmix_stage kStages_STEREO_TO_5D1D2[1] = {
    {&A_NGCS_CONFIG_2, 0u, 2u, kMap0214567},
};
const ngcs_upmix_stage kStages_STEREO_TO_7D1D2[1] = {
    {&A_NGCS_CONFIG_3, 0u, 2u, kMap021456789},
};
const ngcs_upmix_stage kStages_5CH1_TO_5CH1[1] = {
    {&A_NGCS_CONFIG_0, 0u, 2u, kMap02145},
};
// The _CC tables never name channel 2 in their maps. Here the pair therefore sits at positions 0
// and 1, where the table above needs 0 and 2.
const ngcs_upmix_stage kStages_5CH1_TO_5CH1_CC[1] = {
    {&A_NGCS_CONFIG_6, 0u, 1u, kMap0145},
};
const ngcs_upmix_stage kStages_5CH1_TO_7CH1[1] = {
    {&A_NGCS_CONFIG_4, 0u, 1u, kMap4567},
};
// The first stage reads channels 0 and 1 and has outputs on 4 to 7; the second then reads channels
// 4 and 5. Swapping them would change what the second stage reads.
const ngcs_upmix_stage kStages_5CH1_TO_7CH1_CC[2] = {
    {&A_NGCS_CONFIG_5, 0u, 1u, kMap014567},
    {&A_NGCS_CONFIG_4, 0u, 1u, kMap4567},
};
const ngcs_upmix_stage kStages_7CH1_TO_7CH1[1] = {
    {&A_NGCS_CONFIG_1, 0u, 2u, kMap0214567},
};
const ngcs_upmix_stage kStages_7CH1_TO_7CH1_CC[1] = {
    {&A_NGCS_CONFIG_5, 0u, 1u, kMap014567},
};
// First channels 4 and 5 are spread over 4 to 7, then channels 0 and 1 over 0, 1, 6 and 7. Both
// stages have outputs on 6 and 7.
const ngcs_upmix_stage kStages_5CH1_TO_5D1D2[2] = {
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4567},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap0167},
};
// Differs from the table above in the last stage, which also has outputs on channels 4 and 5 and
// so needs a six-output map.
const ngcs_upmix_stage kStages_5CH1_TO_5D1D2_CC[2] = {
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4567},
    {&A_NGCS_CONFIG_8, 0u, 1u, kMap014567},
};
const ngcs_upmix_stage kStages_5CH1_TO_7D1D2[2] = {
    {&A_NGCS_CONFIG_9, 0u, 1u, kMap456789},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap0189},
};
const ngcs_upmix_stage kStages_5CH1_TO_7D1D2_CC[2] = {
    {&A_NGCS_CONFIG_9, 0u, 1u, kMap456789},
    {&A_NGCS_CONFIG_10, 0u, 1u, kMap01456789},
};
// Inputs 2 and 3 of the first stage are channels 6 and 7. They have to be read before the second
// stage, whose outputs also land on 6 and 7.
const ngcs_upmix_stage kStages_7CH1_TO_5D1D2[3] = {
    {&A_NGCS_CONFIG_7, 2u, 3u, kMap4567},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4567},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap0167},
};
const ngcs_upmix_stage kStages_7CH1_TO_5D1D2_CC[3] = {
    {&A_NGCS_CONFIG_7, 2u, 3u, kMap4567},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4567},
    {&A_NGCS_CONFIG_8, 0u, 1u, kMap014567},
};
// Each stage reads the first two channels of its map: 6 and 7, then 4 and 5, then 0 and 1. All
// three also have outputs on channels 8 and 9.
const ngcs_upmix_stage kStages_7CH1_TO_7D1D2[3] = {
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap6789},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4589},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap0189},
};
const ngcs_upmix_stage kStages_7CH1_TO_7D1D2_CC[3] = {
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap6789},
    {&A_NGCS_CONFIG_7, 0u, 1u, kMap4589},
    {&A_NGCS_CONFIG_10, 0u, 1u, kMap01456789},
};

}  // namespace

extern "C" {

// Fields are input channels, output channels, gain, stage count and stages. The count is written
// by hand, so it must follow a change in the length of the stage table.
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1 = {2, 6, kStereoGain, 1, kStages_STEREO_TO_5CH1};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_7CH1 = {2, 8, kStereoGain, 1, kStages_STEREO_TO_7CH1};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_5D1D2 = {2, 8, kStereoGain, 1, kStages_STEREO_TO_5D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2 = {2, 10, kStereoGain, 1, kStages_STEREO_TO_7D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1 = {6, 6, 1.0f, 1, kStages_5CH1_TO_5CH1};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5CH1_CC = {6, 6, 1.0f, 1, kStages_5CH1_TO_5CH1_CC};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1 = {6, 8, 1.0f, 1, kStages_5CH1_TO_7CH1};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7CH1_CC = {6, 8, 1.0f, 2, kStages_5CH1_TO_7CH1_CC};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1 = {8, 8, 1.0f, 1, kStages_7CH1_TO_7CH1};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7CH1_CC = {8, 8, 1.0f, 1, kStages_7CH1_TO_7CH1_CC};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2 = {6, 8, 1.0f, 2, kStages_5CH1_TO_5D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_5D1D2_CC = {6, 8, 1.0f, 2, kStages_5CH1_TO_5D1D2_CC};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2 = {6, 10, 1.0f, 2, kStages_5CH1_TO_7D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_5CH1_TO_7D1D2_CC = {6, 10, 1.0f, 2, kStages_5CH1_TO_7D1D2_CC};
// Input and output counts are both 8, yet the layout changes: channels 6 and 7 are inputs of the
// first stage and outputs of all three.
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2 = {8, 8, 1.0f, 3, kStages_7CH1_TO_5D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2_CC = {8, 8, 1.0f, 3, kStages_7CH1_TO_5D1D2_CC};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2 = {8, 10, 1.0f, 3, kStages_7CH1_TO_7D1D2};
const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC = {8, 10, 1.0f, 3, kStages_7CH1_TO_7D1D2_CC};

// The fifth field is the sum of the digits in the name, with the middle 1 counted: 5 + 1 + 2 = 8
// here, up to 7 + 1 + 4 = 12.
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512 = {nullptr, 0, 1, nullptr, 8, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_514 = {nullptr, 0, 1, nullptr, 10, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_712 = {nullptr, 0, 1, nullptr, 10, 0};
const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714 = {nullptr, 0, 1, nullptr, 12, 0};

}  // extern "C"
