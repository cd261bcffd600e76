// Per-partition smoothing coefficients of the upmixers' pair statistics, one
// table per band-table rate family (block-rate coefficients, faster in the
// higher partitions). The steering upmixer reads them through the rate
// records, the Lt/Rt 3D upmixer directly.
#include "vek/ltrt3d.h"

extern "C" {

const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256[20] = {
    0.077631f,  0.0807611f, 0.084154f, 0.0878582f, 0.091888f, 0.0963049f, 0.101167f, 0.106567f, 0.112552f, 0.119248f,
    0.12679f,   0.135381f,  0.145181f, 0.156505f,  0.169741f, 0.185474f,  0.204332f, 0.227432f, 0.256491f, 0.293815f};

const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256[20] = {
    0.0569515f, 0.0592748f, 0.0617956f, 0.0645506f, 0.0675513f, 0.0708444f, 0.0744748f,
    0.0785126f, 0.0829958f, 0.0880217f, 0.0936949f, 0.100174f,  0.107586f,  0.116181f,
    0.126265f,  0.138311f,  0.152833f,  0.170752f,  0.193504f,  0.223088f};

const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256[20] = {
    0.0524478f, 0.0545927f, 0.0569205f, 0.0594651f, 0.0622373f, 0.0652806f, 0.0686366f,
    0.0723703f, 0.0765175f, 0.0811687f, 0.0864215f, 0.0924236f, 0.0992943f, 0.107267f,
    0.11663f,   0.127826f,  0.14134f,   0.158041f,  0.179288f,  0.206989f};

}  // extern "C"
