// The measured HRTF set's interaural differences at the bed directions to the
// left; written by tools/gen/headphone_tunings.py.
#pragma once

namespace vek::test {

struct SetDirection {
  double azimuth;      // degrees to the left
  double ild_db[4];    // octaves at 500, 1000, 2000, 4000 Hz, left over right
  double itd_ms;       // onset delay of the right ear behind the left
};

inline constexpr SetDirection kSetDirections[3] = {
    {45, {4.794, 8.883, 8.840, 12.223}, 0.3600},
    {90, {5.510, 5.933, 8.033, 9.160}, 0.6193},
    {135, {5.985, 10.303, 7.610, 9.116}, 0.3727}};

}  // namespace vek::test
