/*
 * Runs an effect from the factory on a recording core double and checks which core calls a change
 * of virtual bass type leads to. A new type opens a new core, which has seen none of the earlier
 * settings, so the cached parameters are sent to it again. The double and the synchronizer outlive
 * the effect, hence the cleanup around its scope.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chain/param_names.h"
#include "core_double.h"
#include "object/effect_vek.h"
#include "zylpreg/PregainSynchronizer.h"

namespace {

using movra::paramCode;
using vek::test::coreDouble;

TEST(EffectObjectOnTheCoreDouble, VirtualBassReopensTheCoreAndSendsEveryParameterDefaultFirst) {
  coreDouble().reset();
  {
    std::unique_ptr<movra::IEffectZyl> effect(movra::IEffectZyl::EffectZylFactory());
    ASSERT_EQ(effect->init(), 0);
    buffer_config_s stereo{};
    stereo.buffer.frameCount = 480;
    stereo.samplingRate = 48000;
    stereo.channels = AUDIO_CHANNEL_OUT_STEREO;
    stereo.format = AUDIO_FORMAT_PCM_16_BIT;
    ASSERT_EQ(effect->setConfig(stereo, stereo), 0);
    const int32_t off = 0;
    const int32_t on = 1;
    // Two different values for one parameter make the order of the two sets visible below.
    ASSERT_EQ(effect->setParam(AUDIO_DEVICE_BIT_DEFAULT, paramCode("geon"), &off, 1), 0);
    ASSERT_EQ(effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("geon"), &on, 1), 0);
    // Drops the calls made by the setup, so that the counts below belong to the type change alone.
    coreDouble().clearCalls();

    const int32_t type = 2;
    EXPECT_EQ(effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("vbon"), &type, 1), 0);
    const auto inits = coreDouble().callsNamed("vek_cpdp_init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].scalars[4], 2);  // the bass process type
    const auto sets = coreDouble().callsNamed("vek_cpdp_graphic_equalizer_enable_set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].state, inits[0].state);  // sent to the new core
    EXPECT_EQ(sets[0].scalars.back(), 0);       // the default set first
    EXPECT_EQ(sets[1].scalars.back(), 1);       // then the speaker's value

    // The same type again re-creates nothing.
    coreDouble().clearCalls();
    EXPECT_EQ(effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("vbon"), &type, 1), 0);
    EXPECT_TRUE(coreDouble().calls().empty());
  }
  android::PregainSynchronizer::getInstance().clear();
  coreDouble().reset();
}

}  // namespace
