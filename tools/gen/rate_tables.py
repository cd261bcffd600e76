"""Generates core/tables/rate_tables.cpp: the ten per-rate configuration records
of the processing core with their grids and tuning sub-records.

Grids (exact rules):
- band centre frequencies, band-table rate F: round-half-up(m F / 1024) for the
  16 split bands (m = 1,1,3,3,5,6,7,9,10,11,14,14,18,18,22,26), then
  round-half-up((2j + 1) F / 256) for filter-bank bands j = 3..63;
- normalised band frequencies: the same m / 1024 and (2j + 1) / 256, as float32;
- partition centre frequencies, partition band ends and LFE band gains: the
  fixed tables of the three band-table rates;
- leveler constants: A = -F / (25 ln 2), B = 94.52308 / F.

Tuning sub-records that are designed here, so that their consumers get values
valid for them:
- regulator (arle_tuning): the 48 kHz record as specified; the 44.1 and 32 kHz
  records keep the time behaviour of the 48 kHz one. Every one-pole coefficient p
  keeps its time constant, p' = 0.5^(T'/t) with t = T ln 0.5 / ln p and T the
  block duration (256 samples); its complement is 1 - p'; per-block steps scale
  with T'/T; knees, offsets and shape coefficients stay. The hold count is
  128 / 176 / 192 blocks; the band frequencies are the partition centres.
- rs: the specified filter, partition and detector tables.
- steering upmixer (ngcs_tuning): the per-partition coefficients are the
  upmixers' shared statistics tables of the device processing
  (VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_*); the gain table rises in equal dB steps
  from -2 dB (0.7943282) to 0 dB over 17 entries; beta = 0.5^(T/0.2 s)
  (0.9726549 / 0.9800825 / 0.9816859).
- speaker virtualizer exponents: -0.25 up to 200 Hz, rising linearly in
  frequency to 0 at 2 kHz, 0 above (per hybrid band centre).
- headphone height virtualizer records: the device processing's four records
  of the rate family (VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K, _SR44K1, _SR32K,
  made by tools/gen/hp_height_tables.py).
- height filter curves: unity (77 x 1.0) for both modes until designed.
- leveler tuning: the content processing's record of the rate family
  (VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K, _44K, _32K).
Hybrid split filter sets, fixed coefficient tables of one complex coefficient
per tap: the standard set (13 taps, delay 6 slots) realises the same 8- and
4-band filters as the library hybrid bank's 8+4+4 mode; the low-latency set has
11 taps and a delay of 3 slots. In both, the coefficient of tap k is a real
prototype value times e^(-i pi (k - c) / N) (c the centre tap T - 1 - D, N = 8
or 4), the centre tap is 1/N and the other taps of the centre's polyphase phase
are zero, so that the sub-bands of a band sum to its input, D slots late.
The records point at the filter-bank prototypes and twiddles under the core's
names, which the core's header maps onto the library bank's tables
(dsp/tables/mfb_d10ad_tables.cpp, from tools/gen/mfb_prototypes.py), so core and
library share one set of data. The data bass interpolation prototype is a zero
placeholder of its final size.

Run from the repository root:  /usr/bin/python3 tools/gen/rate_tables.py
"""
import math

import numpy as np

from genlib import f32_literal, write_source

BAND_RATES = [32000, 44100, 48000]
NGCS_ALPHA = {32000: "VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256",
              44100: "VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256",
              48000: "VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256"}
TAG = {32000: "32k", 44100: "44k", 48000: "48k"}
SPLIT_M = [1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26]

PARTITION_FREQS = {
    32000: [31, 94, 188, 313, 438, 625, 875, 1125, 1375, 1750, 2250, 2875, 3625, 4500, 5750, 7250, 9000,
            11125, 14125],
    44100: [43, 129, 215, 301, 431, 603, 775, 947, 1206, 1550, 2067, 2756, 3618, 4651, 5685, 7063, 8958,
            11025, 13781, 18777],
    48000: [47, 141, 234, 328, 469, 656, 844, 1031, 1313, 1688, 2250, 3000, 3750, 4688, 5813, 7125, 9000,
            11250, 13875, 19688],
}
PARTITION_ENDS = {
    32000: [2, 4, 7, 10, 12, 15, 17, 18, 19, 21, 23, 26, 29, 33, 39, 45, 53, 62, 77, 77],
    44100: [2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 25, 28, 31, 36, 42, 48, 58, 77],
    48000: [2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77],
}
LFE_GAINS = {
    32000: [3.162277, 3.162277, 3.158519, 3.158519, 2.965634, 2.492558, 1.805728, 0.786042, 0.519985, 0.35898,
            0.137345, 0.137345, 0.050354, 0.050354, 0.022582, 0.011581],
    44100: [3.16227, 3.16227, 3.115952, 3.115952, 1.895423, 1.074051, 0.605002, 0.222697, 0.146469, 0.100182,
            0.038267, 0.038267, 0.014025, 0.014025, 0.006291, 0.003215],
    48000: [3.162263, 3.162263, 3.069991, 3.069991, 1.488819, 0.786042, 0.433026, 0.159338, 0.104518, 0.071353,
            0.02732, 0.02732, 0.009971, 0.009971, 0.004478, 0.002291],
}

RS = {  # b0 of entries 0..5, a1, a2, partition filters, detector
    32000: ([0.423642993, 0.368479013, 0.317167997, 0.270301014, 0.228246003, 0.191134006],
            [-0.637688994, -0.690684974, -0.741329014, -0.788504004, -0.831453979, -0.869772017],
            [0.152713999, 0.263042003, 0.365664005, 0.459398001, 0.54350698, 0.617733002],
            [0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5],
            [-0.00267258147, 0.0768705308, 0.489360839, 0.064, -0.0319292471]),
    44100: ([0.345526993, 0.296099007, 0.251305014, 0.211410001, 0.176441997, 0.146233007],
            [-0.992304981, -1.06081998, -1.12398601, -1.18096995, -1.23139799, -1.27528298],
            [0.308945, 0.407801986, 0.497388989, 0.577180982, 0.647116005, 0.707534015],
            [0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5],
            [-0.00193928811, 0.0563919991, 0.42311579, 0.074, -0.0369282886]),
    48000: ([0.326236993, 0.278522998, 0.235570997, 0.197555006, 0.164424002, 0.135945007],
            [-1.07104599, -1.14107001, -1.20507801, -1.26238406, -1.31276202, -1.35635197],
            [0.347525001, 0.442954987, 0.528858006, 0.604889989, 0.671153009, 0.728110015],
            [0, 0, 0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5],
            [-0.0017817209, 0.0519320667, 0.408306062, 0.077, -0.0382664539]),
}

# Regulator record of 48 kHz; each value is tagged with how it follows the rate:
# 'p' a one-pole coefficient, 'c' the complement of one, 's' a per-block step,
# 'k' a constant.
ARLE_48K = {
    "threshold": [(0.862542, "p"), (0.137458, "c"), (0.963707, "p"), (0.0362929, "c"), (0.99631, "p"),
                  (0.00368996, "c")],
    "excitation": [(-0.000617497, "s"), (0.018314, "c"), (0.354151, "k"), (0.088, "k"), (-0.0441193, "k"),
                   (-6.17497e-05, "s"), (0.00184669, "c"), (0.506528, "k"), (0.126, "k"), (-0.0935761, "k")],
    "compressor": [(0.992634, "p"), (0.0073663, "c"), (0.992634, "p"), (0.0073663, "c"), (0.0, "k")],
    "distortion": [(0.990801, "p"), (0.00919939, "c"), (0.990801, "p"), (0.00919939, "c"), (0.0111288, "c")],
    "distortion_tail": [(-0.000154374, "s"), (0.00461032, "c"), (0.416757, "k"), (0.075, "k"),
                        (-0.0374919, "k"), (0.0, "k")],
    "sibilance": [(0.981686, "p"), (0.0183141, "c"), (0.99631, "p"), (0.00368996, "c"), (0.981686, "p"),
                  (0.0183141, "c")],
    "gain_smoothing": [(0.990801, "p"), (0.00919939, "c")],
}
ARLE_WEIGHTS = [0.00063, 0.01463, 0.03775, 0.06266, 0.09306, 0.11791, 0.1308, 0.15646, 0.18398, 0.23853,
                0.37749, 0.51649, 0.47588, 0.35792, 0.22421, 0.13973, 0.07978, 0.03999, 0.01512, 0.00032]
ARLE_HOLD = {32000: 128, 44100: 176, 48000: 192}
HEIGHT_RECORDS = {32000: "VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR32K", 44100: "VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR44K1",
                  48000: "VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K"}

# Hybrid split coefficients (re, im) by tap.
SPLIT_STANDARD_FILT8 = [
    (-0.00527560292, 0.00527560292), (-0.00868852437, 0.0209759548), (0.0, 0.0454686582),
    (0.027806215, 0.067130141), (0.0698982701, 0.0698982701), (0.108959675, 0.0451325774), (0.125, 0.0),
    (0.108959675, -0.0451325774), (0.0698982701, -0.0698982701), (0.027806215, -0.067130141),
    (0.0, -0.0454686582), (-0.00868852437, -0.0209759548), (-0.00527560292, -0.00527560292)]
SPLIT_STANDARD_FILT4 = [
    (0.0, 0.00305151893), (0.00562052522, 0.00562052522), (-0.0, 0.0), (-0.0305394046, 0.0305394046),
    (0.0, 0.125424489), (0.150103256, 0.150103256), (0.25, 0.0), (0.150103256, -0.150103256),
    (0.0, -0.125424489), (-0.0305394046, -0.0305394046), (0.0, 0.0), (0.00562052522, -0.00562052522),
    (0.0, -0.00305151893)]
SPLIT_LOW_LATENCY_FILT8 = [
    (-0.00959752873, 0.00397542492), (-0.0204605516, 0.0204605516), (-0.0204709917, 0.0494213365),
    (0.0, 0.0789822936), (0.0381186306, 0.0920265093), (0.0794935822, 0.0794935822),
    (0.110502362, 0.0457715802), (0.125, 0.0), (0.110387802, -0.0457241274), (0.0367801227, -0.0367801227),
    (0.0295416359, -0.0713198185)]
SPLIT_LOW_LATENCY_FILT4 = [
    (-0.00869376771, 0.00869376212), (0.0, 0.0267169699), (0.0210225917, 0.0210225992), (0.0, 0.0),
    (-0.0506221168, 0.0506221168), (0.0, 0.164110303), (0.164723501, 0.164723501), (0.25, 0.0),
    (0.16472511, -0.16472511), (0.0, -0.140226394), (-0.052638609, -0.052638609)]
SPLIT_TABLES = [("STANDARD_FILT8", SPLIT_STANDARD_FILT8), ("STANDARD_FILT4", SPLIT_STANDARD_FILT4),
                ("LOW_LATENCY_FILT8", SPLIT_LOW_LATENCY_FILT8), ("LOW_LATENCY_FILT4", SPLIT_LOW_LATENCY_FILT4)]


def cplx_array(name, values):
    items = ["{%s, %s}" % (f32_literal(np.float32(re)), f32_literal(np.float32(im))) for re, im in values]
    lines = ["    " + ", ".join(items[i:i + 3]) + "," for i in range(0, len(items), 3)]
    return "alignas(32) const zyl_cplx %s[%d] = {\n%s\n};\n" % (name, len(values), "\n".join(lines))


def block_time(rate):
    return 256.0 / rate


def rate_value(v, kind, rate):
    t48, t = block_time(48000), block_time(rate)
    if kind == "k" or rate == 48000:
        return v
    if kind == "s":
        return v * t / t48
    p = v if kind == "p" else 1.0 - v
    tau = t48 * math.log(0.5) / math.log(p)
    p2 = 0.5 ** (t / tau)
    return p2 if kind == "p" else 1.0 - p2


def round_half_up_div(num, den):
    return (2 * num + den) // (2 * den)


def band_frequencies(f):
    split = [round_half_up_div(m * f, 1024) for m in SPLIT_M]
    return split + [round_half_up_div((2 * j + 1) * f, 256) for j in range(3, 64)]


def normalized_frequencies():
    return [np.float32(m / 1024.0) for m in SPLIT_M] + [np.float32((2 * j + 1) / 256.0) for j in range(3, 64)]


def floats(values, per_line=6):
    vals = [f32_literal(np.float32(v)) for v in values]
    return "\n".join("    " + ", ".join(vals[i:i + per_line]) + "," for i in range(0, len(vals), per_line))


def ints(values, per_line=12, suffix="u"):
    vals = ["%d%s" % (v, suffix) for v in values]
    return "\n".join("    " + ", ".join(vals[i:i + per_line]) + "," for i in range(0, len(vals), per_line))


def f_array(name, values, static=True):
    return "%sconst float %s[%d] = {\n%s\n};\n" % ("static " if static else "", name, len(values), floats(values))


def u_array(name, values, ctype="uint32_t", suffix="u"):
    return "static const %s %s[%d] = {\n%s\n};\n" % (ctype, name, len(values), ints(values, suffix=suffix))


def sv_exponents(rate):
    out = []
    for f in band_frequencies(rate):
        if f <= 200:
            out.append(-0.25)
        elif f >= 2000:
            out.append(0.0)
        else:
            out.append(-0.25 * (2000.0 - f) / 1800.0)
    return out


def main():
    body = []
    body.append("namespace {\n")
    # Grids and per-rate tables.
    for f in BAND_RATES:
        t = TAG[f]
        body.append(u_array("kBandFrequencies_%s" % t, band_frequencies(f)))
        body.append(u_array("kPartitionFrequencies_%s" % t, PARTITION_FREQS[f]))
        body.append(u_array("kPartitionEnds_%s" % t, PARTITION_ENDS[f]))
        body.append(f_array("kLfeGains_%s" % t, LFE_GAINS[f]))
        b0, a1, a2, filt, det = RS[f]
        body.append(f_array("kRsNumerators_%s" % t, [x for b in b0 for x in (b, 0.0, -b)]))
        body.append(f_array("kRsDenominators_%s" % t, [x for pair in zip(a1, a2) for x in pair]))
        body.append(u_array("kRsPartitionFilters_%s" % t, filt))
        body.append(f_array("kRsDetector_%s" % t, det))
        body.append(u_array("kArleBandFrequencies_%s" % t, PARTITION_FREQS[f], ctype="int32_t", suffix=""))
        body.append(f_array("kSvExponents_%s" % t, sv_exponents(f)))
    body.append(f_array("kArleDistortionWeights", ARLE_WEIGHTS))
    body.append(f_array("kNgcsGainTable", [10.0 ** (-2.0 * (16 - i) / 16.0 / 20.0) for i in range(17)]))
    body.append(f_array("kHeightCurveUnity", [1.0] * 77))
    # Sub-records.
    for f in BAND_RATES:
        t = TAG[f]
        def sect(name):
            return floats([rate_value(v, k, f) for v, k in ARLE_48K[name]])
        body.append(
            "const arle_tuning kArle_%s = {\n    %du, %du,\n    {%s},\n    {%s},\n    {%s},\n    {%s},\n"
            "    %du,\n    {%s},\n    kArleDistortionWeights,\n    {%s},\n    {%s},\n"
            "    &kArle_%s.distortion, &kArle_%s.sibilance,\n    kArleBandFrequencies_%s,\n};\n" % (
                t, f, len(PARTITION_FREQS[f]), sect("threshold"), sect("excitation"), sect("compressor"),
                sect("distortion"), ARLE_HOLD[f], sect("distortion_tail"), sect("sibilance"),
                sect("gain_smoothing"), t, t, t))
        body.append("const rs_config kRs_%s = {kRsNumerators_%s, kRsDenominators_%s, kRsPartitionFilters_%s, "
                    "kRsDetector_%s};\n" % (t, t, t, t, t))
        beta = 0.5 ** (block_time(f) / 0.2)
        body.append("const ngcs_tuning kNgcs_%s = {%s, kNgcsGainTable, %s, 0u};\n" % (
            t, NGCS_ALPHA[f], f32_literal(np.float32(beta))))
    body.append("const data_bass_filter_record kDataBass = {VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_8, "
                "VEK_CPDP_PVT_MFB_TWID8O, VEK_CPDP_PVT_PROTO_COEF};\n")
    body.append("}  // namespace\n")

    # The split tables (the data bass's interpolation prototype comes with the data bass).
    body.append("extern \"C\" {\n")
    for name, values in SPLIT_TABLES:
        body.append(cplx_array("VEK_CPDP_PVT_NYQUIST_FILTERS_844_" + name, values))
    body.append("const nyquist_filters_844_set VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD = {\n"
                "    VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD_FILT8, VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD_FILT4,"
                " %du, 6u};\n" % len(SPLIT_STANDARD_FILT8))
    body.append("const nyquist_filters_844_set VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY = {\n"
                "    VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY_FILT8, "
                "VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY_FILT4, %du, 3u};\n" % len(SPLIT_LOW_LATENCY_FILT8))
    body.append("const float VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[77] = {\n%s\n};\n" %
                floats(normalized_frequencies()))

    # The ten records.
    recs = [(32000, 0, 32000), (32000, 1, 32000), (44100, 0, 44100), (44100, 1, 44100), (48000, 0, 48000),
            (48000, 1, 48000), (88200, 1, 44100), (96000, 1, 48000), (176400, 1, 44100), (192000, 1, 48000)]
    lines = []
    for rate, flavour, f in recs:
        t = TAG[f]
        spb = 256 if rate <= 48000 else (512 if rate <= 96000 else 1024)
        m = spb // 4
        legacy = flavour == 0 and m == 64
        proto = {64: "VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC", 128: "VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_128M",
                 256: "VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_256M"}[m]
        twid = {64: "VEK_CPDP_PVT_MFB_TWID64E", 128: "VEK_CPDP_PVT_MFB_TWID128E", 256: "VEK_CPDP_PVT_MFB_TWID256E"}[m]
        if legacy:
            proto, twid = "VEK_CPDP_PVT_MFB_RCP10KM_P64QRV301_LEGACY", "VEK_CPDP_PVT_MFB_TWID64O"
        split = "STANDARD" if legacy else "LOW_LATENCY"
        vb = "VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS" if legacy else "VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL"
        a = np.float32(-f / (25.0 * math.log(2.0)))
        b = np.float32(94.52308 / f)
        lines.append(
            "    {%du, %du, %du, %du, %s, %s, &VEK_CPDP_PVT_NYQUIST_FILTERS_844_%s,\n"
            "     kBandFrequencies_%s, kPartitionFrequencies_%s, kPartitionEnds_%s, 0.046312306f,\n"
            "     &kArle_%s, &kRs_%s, kLfeGains_%s, &VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_%s, &kNgcs_%s, %s, %s, kSvExponents_%s,\n"
            "     &%s, &kDataBass,\n"
            "     {&%s[0], &%s[1], &%s[2], &%s[3]},\n"
            "     {kHeightCurveUnity, kHeightCurveUnity}}," % (
                rate, f, spb, len(PARTITION_FREQS[f]), proto, twid, split, t, t, t, t, t, t, t.upper(), t,
                f32_literal(a), f32_literal(b), t, vb, *[HEIGHT_RECORDS[f]] * 4))
    body.append("const vek_cpdp_rate_config VEK_CPDP_PVT_RATE_CONFIGS[10] = {\n%s\n};\n" % "\n".join(lines))
    body.append("}  // extern \"C\"\n")
    write_source("core/tables/rate_tables.cpp", "tools/gen/rate_tables.py", "\n".join(body),
                 includes=("vek/bass.h", "vek/hp_height.h", "vek/ltrt3d.h", "vek/ngcs.h", "vek/rs.h", "vek/vek_cpdp_rate_config.h",
                           "vek/virt_chain.h", "vek/volume_and_ieq.h"))


if __name__ == "__main__":
    main()
