// The effect interface header compiled as C++ (its layout assertions run here
// too), and its constants against the values the framework sends.
#include <gtest/gtest.h>

#include "hardware/audio_effect.h"

namespace {

// The expected word has four bits set, 3, 7, 9 and 18, although five flags are combined: in
// Android's effect header the insert type is zero, so it adds no bit.
TEST(AudioEffectAbi, DescriptorFlagsComposeTheProductsFlagWord) {
  // An insert effect, first in the chain, told volume, device and audio mode.
  EXPECT_EQ(EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_VOLUME_IND |
                EFFECT_FLAG_DEVICE_IND | EFFECT_FLAG_AUDIO_MODE_IND,
            0x40288);
  // The major version sits in the upper 16 bits and the minor in the lower ones, so these read as
  // 2.0 and 3.0.
  EXPECT_EQ(EFFECT_CONTROL_API_VERSION, 0x00020000u);
  EXPECT_EQ(EFFECT_LIBRARY_API_VERSION, 0x00030000u);
  const char tag[] = {'A', 'E', 'L', 'T'};
  uint32_t fromCharacters = 0;
  // Each step moves the earlier characters up one byte, so 'A' (0x41) ends on top and the result
  // is 0x41454C54. The cast keeps a negative char from sign-extending over them.
  for (char c : tag) fromCharacters = fromCharacters << 8 | static_cast<uint8_t>(c);
  EXPECT_EQ(AUDIO_EFFECT_LIBRARY_TAG, fromCharacters);
}

TEST(AudioEffectAbi, LayoutMasksAreTheirSpeakerPositions) {
  constexpr uint32_t kFivePointOne = AUDIO_CHANNEL_OUT_FRONT_LEFT | AUDIO_CHANNEL_OUT_FRONT_RIGHT |
                                     AUDIO_CHANNEL_OUT_FRONT_CENTER |
                                     AUDIO_CHANNEL_OUT_LOW_FREQUENCY |
                                     AUDIO_CHANNEL_OUT_BACK_LEFT | AUDIO_CHANNEL_OUT_BACK_RIGHT;
  constexpr uint32_t kSides = AUDIO_CHANNEL_OUT_SIDE_LEFT | AUDIO_CHANNEL_OUT_SIDE_RIGHT;
  constexpr uint32_t kTopSides = AUDIO_CHANNEL_OUT_TOP_SIDE_LEFT | AUDIO_CHANNEL_OUT_TOP_SIDE_RIGHT;
  constexpr uint32_t kTopFourth = AUDIO_CHANNEL_OUT_TOP_FRONT_LEFT |
                                  AUDIO_CHANNEL_OUT_TOP_FRONT_RIGHT |
                                  AUDIO_CHANNEL_OUT_TOP_BACK_LEFT | AUDIO_CHANNEL_OUT_TOP_BACK_RIGHT;
  // The mask is the named constant under test; positions and channels state independently what it
  // must contain.
  struct Row {
    uint32_t mask, positions;
    int channels;
  };
  const Row rows[] = {
      {AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_FRONT_LEFT | AUDIO_CHANNEL_OUT_FRONT_RIGHT, 2},
      {AUDIO_CHANNEL_OUT_5POINT1, kFivePointOne, 6},
      {AUDIO_CHANNEL_OUT_7POINT1, kFivePointOne | kSides, 8},
      {AUDIO_CHANNEL_OUT_5POINT1POINT2, kFivePointOne | kTopSides, 8},
      {AUDIO_CHANNEL_OUT_5POINT1POINT4, kFivePointOne | kTopFourth, 10},
      {AUDIO_CHANNEL_OUT_7POINT1POINT2, kFivePointOne | kSides | kTopSides, 10},
      {AUDIO_CHANNEL_OUT_7POINT1POINT4, kFivePointOne | kSides | kTopFourth, 12},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.mask, row.positions) << std::hex << row.mask;
    // The count catches what the equality cannot: if two position constants shared a bit, the
    // union could still match but hold too few bits. For 7.1.4 it is 6 + 2 + 4 = 12.
    EXPECT_EQ(__builtin_popcount(row.mask), row.channels) << std::hex << row.mask;
    EXPECT_EQ(audio_channel_mask_get_representation(row.mask),
              uint32_t{AUDIO_CHANNEL_REPRESENTATION_POSITION});
  }
  // The representation occupies the two top bits. Widening to uint32_t before the shift keeps it
  // out of an int's sign bit; the low 0xF selects four indexed channels.
  const uint32_t indexMask = (uint32_t{AUDIO_CHANNEL_REPRESENTATION_INDEX} << 30) | 0xFu;
  EXPECT_EQ(audio_channel_mask_get_representation(indexMask),
            uint32_t{AUDIO_CHANNEL_REPRESENTATION_INDEX});
  // The representation bits must be stripped here, leaving just the channel bits.
  EXPECT_EQ(audio_channel_mask_get_bits(indexMask), 0xFu);
}

TEST(AudioEffectAbi, OutputDevicesFormTheDeviceClassGroups) {
  struct Row {
    uint32_t group, devices;
  };
  const Row rows[] = {
      {0x01BD0400u, AUDIO_DEVICE_OUT_HDMI | AUDIO_DEVICE_OUT_TELEPHONY_TX |
                        AUDIO_DEVICE_OUT_HDMI_ARC | AUDIO_DEVICE_OUT_SPDIF | AUDIO_DEVICE_OUT_FM |
                        AUDIO_DEVICE_OUT_AUX_LINE | AUDIO_DEVICE_OUT_IP | AUDIO_DEVICE_OUT_BUS},
      {0x02008000u, AUDIO_DEVICE_OUT_REMOTE_SUBMIX | AUDIO_DEVICE_OUT_PROXY},
      {0x200003F0u, AUDIO_DEVICE_OUT_BLUETOOTH_SCO | AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET |
                        AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT | AUDIO_DEVICE_OUT_BLUETOOTH_A2DP |
                        AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES |
                        AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER | AUDIO_DEVICE_OUT_BLE_HEADSET},
      {0x04006000u, AUDIO_DEVICE_OUT_USB_ACCESSORY | AUDIO_DEVICE_OUT_USB_DEVICE |
                        AUDIO_DEVICE_OUT_USB_HEADSET},
      {0x1802180Cu, AUDIO_DEVICE_OUT_WIRED_HEADSET | AUDIO_DEVICE_OUT_WIRED_HEADPHONE |
                        AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET | AUDIO_DEVICE_OUT_DGTL_DOCK_HEADSET |
                        AUDIO_DEVICE_OUT_LINE | AUDIO_DEVICE_OUT_HEARING_AID |
                        AUDIO_DEVICE_OUT_ECHO_CANCELLER},
      {0x00400003u, AUDIO_DEVICE_OUT_EARPIECE | AUDIO_DEVICE_OUT_SPEAKER |
                        AUDIO_DEVICE_OUT_SPEAKER_SAFE},
  };
  uint32_t seen = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(row.devices, row.group) << std::hex << row.group;
    // This check must come before the merge below, or each group would overlap itself.
    EXPECT_EQ(seen & row.group, 0u) << "groups overlap at " << std::hex << row.group;
    seen |= row.group;
  }
  // The six groups together fill 0x3FFFFFFF, thirty distinct bits, so a default bit inside that
  // range would fail here.
  EXPECT_EQ(seen & AUDIO_DEVICE_BIT_DEFAULT, 0u);
}

}  // namespace
