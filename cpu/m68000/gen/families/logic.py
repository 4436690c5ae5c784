# AND, OR and EOR between a data register and an effective address: the
# bitwise step with its two flag merges and the tails around the final
# prefetch. The operand fetch of every mode is the shared one in the
# fragments, in the addition family's access order.
from dsl import C, I, W, WB, DISPATCH, DescriptionError, flatten, form
from fragments import (DN, DX, BITS, MEMORY, address, check_fault, check_steps, final_prefetch, labels_of,
                       next_opcode, parse_expected, read, sample_next, set_high, set_low, source)

FAMILY = "logic"

SOURCES = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl", "pcdisp", "pcindex", "imm"]

# Expected values, one row per state: stem, state, cycle total, the step each
# access stores in order ("a/b": b on the long-index path), and for a word or
# long operand at an odd address the cycles up to the address-error state and
# the pc then left (offset from the opcode; the family tests check it), or "-".
EXPECTED = """
or_b_dn_dn            1014   4  2                        -
or_b_ind_dn           1015   8  2 4                      -
or_b_postinc_dn       1016   8  2 4                      -
or_b_predec_dn        1017  10  2 4                      -
or_b_disp_dn          1018  12  2 4 6                    -
or_b_index_dn         1019  14  2/8 4 6                  -
or_b_absw_dn          1020  12  2 4 6                    -
or_b_absl_dn          1021  16  2 4 6 8                  -
or_b_pcdisp_dn        1022  12  2 4 6                    -
or_b_pcindex_dn       1023  14  2/8 4 6                  -
or_b_imm_dn           1024   8  2 4                      -
or_w_dn_dn            1025   4  2                        -
or_w_ind_dn           1026   8  2 4                      8 +2
or_w_postinc_dn       1027   8  2 4                      8 +2
or_w_predec_dn        1028  10  2 4                      10 +4
or_w_disp_dn          1029  12  2 4 6                    12 +2
or_w_index_dn         1030  14  2/8 4 6                  14 +2
or_w_absw_dn          1031  12  2 4 6                    12 +4
or_w_absl_dn          1032  16  2 4 6 8                  16 +6
or_w_pcdisp_dn        1033  12  2 4 6                    12 +2
or_w_pcindex_dn       1034  14  2/8 4 6                  14 +2
or_w_imm_dn           1035   8  2 4                      -
or_l_dn_dn            1036   8  2                        -
or_l_ind_dn           1037  14  2 4 6                    8 +2
or_l_postinc_dn       1038  14  2 4 6                    8 +2
or_l_predec_dn        1039  16  2 4 6                    10 +2
or_l_disp_dn          1040  18  2 4 6 8                  12 +2
or_l_index_dn         1041  20  2/10 4 6 8               14 +2
or_l_absw_dn          1042  18  2 4 6 8                  12 +4
or_l_absl_dn          1043  22  2 4 6 8 10               16 +6
or_l_pcdisp_dn        1044  18  2 4 6 8                  12 +2
or_l_pcindex_dn       1045  20  2/10 4 6 8               14 +2
or_l_imm_dn           1046  16  2 4 6                    -
and_b_dn_dn           1264   4  2                        -
and_b_ind_dn          1265   8  2 4                      -
and_b_postinc_dn      1266   8  2 4                      -
and_b_predec_dn       1267  10  2 4                      -
and_b_disp_dn         1268  12  2 4 6                    -
and_b_index_dn        1269  14  2/8 4 6                  -
and_b_absw_dn         1270  12  2 4 6                    -
and_b_absl_dn         1271  16  2 4 6 8                  -
and_b_pcdisp_dn       1272  12  2 4 6                    -
and_b_pcindex_dn      1273  14  2/8 4 6                  -
and_b_imm_dn          1274   8  2 4                      -
and_w_dn_dn           1275   4  2                        -
and_w_ind_dn          1276   8  2 4                      8 +2
and_w_postinc_dn      1277   8  2 4                      8 +2
and_w_predec_dn       1278  10  2 4                      10 +4
and_w_disp_dn         1279  12  2 4 6                    12 +2
and_w_index_dn        1280  14  2/8 4 6                  14 +2
and_w_absw_dn         1281  12  2 4 6                    12 +4
and_w_absl_dn         1282  16  2 4 6 8                  16 +6
and_w_pcdisp_dn       1283  12  2 4 6                    12 +2
and_w_pcindex_dn      1284  14  2/8 4 6                  14 +2
and_w_imm_dn          1285   8  2 4                      -
and_l_dn_dn           1286   8  2                        -
and_l_ind_dn          1287  14  2 4 6                    8 +2
and_l_postinc_dn      1288  14  2 4 6                    8 +2
and_l_predec_dn       1289  16  2 4 6                    10 +2
and_l_disp_dn         1290  18  2 4 6 8                  12 +2
and_l_index_dn        1291  20  2/10 4 6 8               14 +2
and_l_absw_dn         1292  18  2 4 6 8                  12 +4
and_l_absl_dn         1293  22  2 4 6 8 10               16 +6
and_l_pcdisp_dn       1294  18  2 4 6 8                  12 +2
and_l_pcindex_dn      1295  20  2/10 4 6 8               14 +2
and_l_imm_dn          1296  16  2 4 6                    -
or_b_dn_ind           1060  12  2 4 6                    -
or_b_dn_postinc       1061  12  2 4 6                    -
or_b_dn_predec        1062  14  2 4 6                    -
or_b_dn_disp          1063  16  2 4 6 8                  -
or_b_dn_index         1064  18  2/10 4 6 8               -
or_b_dn_absw          1065  16  2 4 6 8                  -
or_b_dn_absl          1066  20  2 4 6 8 10               -
or_w_dn_ind           1067  12  2 4 6                    8 +2
or_w_dn_postinc       1068  12  2 4 6                    8 +2
or_w_dn_predec        1069  14  2 4 6                    10 +4
or_w_dn_disp          1070  16  2 4 6 8                  12 +2
or_w_dn_index         1071  18  2/10 4 6 8               14 +2
or_w_dn_absw          1072  16  2 4 6 8                  12 +4
or_w_dn_absl          1073  20  2 4 6 8 10               16 +6
or_l_dn_ind           1074  20  2 4 6 8 10               8 +2
or_l_dn_postinc       1075  20  2 4 6 8 10               8 +2
or_l_dn_predec        1076  22  2 4 6 8 10               10 +2
or_l_dn_disp          1077  24  2 4 6 8 10 12            12 +2
or_l_dn_index         1078  26  2/14 4 6 8 10 12         14 +2
or_l_dn_absw          1079  24  2 4 6 8 10 12            12 +4
or_l_dn_absl          1080  28  2 4 6 8 10 12 14         16 +6
and_b_dn_ind          1310  12  2 4 6                    -
and_b_dn_postinc      1311  12  2 4 6                    -
and_b_dn_predec       1312  14  2 4 6                    -
and_b_dn_disp         1313  16  2 4 6 8                  -
and_b_dn_index        1314  18  2/10 4 6 8               -
and_b_dn_absw         1315  16  2 4 6 8                  -
and_b_dn_absl         1316  20  2 4 6 8 10               -
and_w_dn_ind          1319  12  2 4 6                    8 +2
and_w_dn_postinc      1320  12  2 4 6                    8 +2
and_w_dn_predec       1321  14  2 4 6                    10 +4
and_w_dn_disp         1322  16  2 4 6 8                  12 +2
and_w_dn_index        1323  18  2/10 4 6 8               14 +2
and_w_dn_absw         1324  16  2 4 6 8                  12 +4
and_w_dn_absl         1325  20  2 4 6 8 10               16 +6
and_l_dn_ind          1327  20  2 4 6 8 10               8 +2
and_l_dn_postinc      1328  20  2 4 6 8 10               8 +2
and_l_dn_predec       1329  22  2 4 6 8 10               10 +2
and_l_dn_disp         1330  24  2 4 6 8 10 12            12 +2
and_l_dn_index        1331  26  2/14 4 6 8 10 12         14 +2
and_l_dn_absw         1332  24  2 4 6 8 10 12            12 +4
and_l_dn_absl         1333  28  2 4 6 8 10 12 14         16 +6
eor_b_dn_dn           1225   4  2                        -
eor_b_dn_ind          1227  12  2 4 6                    -
eor_b_dn_postinc      1228  12  2 4 6                    -
eor_b_dn_predec       1229  14  2 4 6                    -
eor_b_dn_disp         1230  16  2 4 6 8                  -
eor_b_dn_index        1231  18  2/10 4 6 8               -
eor_b_dn_absw         1232  16  2 4 6 8                  -
eor_b_dn_absl         1233  20  2 4 6 8 10               -
eor_w_dn_dn           1234   4  2                        -
eor_w_dn_ind          1236  12  2 4 6                    8 +2
eor_w_dn_postinc      1237  12  2 4 6                    8 +2
eor_w_dn_predec       1238  14  2 4 6                    10 +4
eor_w_dn_disp         1239  16  2 4 6 8                  12 +2
eor_w_dn_index        1240  18  2/10 4 6 8               14 +2
eor_w_dn_absw         1241  16  2 4 6 8                  12 +4
eor_w_dn_absl         1242  20  2 4 6 8 10               16 +6
eor_l_dn_dn           1243   8  2                        -
eor_l_dn_ind          1245  20  2 4 6 8 10               8 +2
eor_l_dn_postinc      1246  20  2 4 6 8 10               8 +2
eor_l_dn_predec       1247  22  2 4 6 8 10               10 +2
eor_l_dn_disp         1248  24  2 4 6 8 10 12            12 +2
eor_l_dn_index        1249  26  2/14 4 6 8 10 12         14 +2
eor_l_dn_absw         1250  24  2 4 6 8 10 12            12 +4
eor_l_dn_absl         1251  28  2 4 6 8 10 12 14         16 +6
"""

ROWS = parse_expected(EXPECTED)

OPS = {"and": "&", "or": "|", "eor": "^"}


def logic_step(op, a, b, bits):
    """a op b on a byte or word into alu_result; alu_flags gets X from sr and
    N and Z of the result (V and C clear)."""
    m, top = (1 << bits) - 1, 1 << (bits - 1)
    return C(f"alu_result = uint16_t((uint32_t({a}) {OPS[op]} uint32_t({b})) & {m:#x}u);\n"
             f"alu_flags = uint16_t((sr & 0x10) | ((alu_result & {top:#x}u) ? 8 : 0) | "
             f"((alu_result & {m:#x}u) ? 0 : 4));")


REPLACE = C("sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0xC));")
# The high half: N from it, Z kept only while the low half's Z stands.
KEEP_Z = C("sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x8) | (sr & alu_flags & 0x4));")


def to_dn(op, bits, dst, src):
    """Byte and word into a register: result, flags and register before the prefetch."""
    return [next_opcode(), logic_step(op, src, dst, bits), REPLACE, sample_next(), set_low(dst, bits),
            final_prefetch(), DISPATCH]


def long_from_register(op, dst, lo, hi):
    """Register or immediate source: low half before the prefetch, high half after it."""
    return [next_opcode(), logic_step(op, lo, dst, 16), REPLACE, set_low(dst, 16), final_prefetch(),
            logic_step(op, hi, f"({dst} >> 16)", 16), KEEP_Z, I(2), sample_next(), set_high(dst), I(2), DISPATCH]


def long_from_memory(op, dst):
    """Memory source: both halves and the final flags before the prefetch."""
    return [next_opcode(), logic_step(op, "data_in", dst, 16), REPLACE, set_low(dst, 16),
            logic_step(op, "alu_aux", f"({dst} >> 16)", 16), KEEP_Z,
            final_prefetch(), sample_next(), set_high(dst), I(2), DISPATCH]


def to_memory(op, size, mode):
    """Read-modify-write: combine, prefetch, then write (a long's low word first)."""
    fetch = [address(mode, size), read(mode, size)]
    if size != "l":
        wr = WB if size == "b" else W
        return [fetch, next_opcode(), logic_step(op, DX, "data_in", BITS[size]), REPLACE,
                final_prefetch(), sample_next(), wr("ea_temp", "alu_result"), DISPATCH]
    return [fetch, next_opcode(), logic_step(op, DX, "data_in", 16), REPLACE, final_prefetch(),
            C("data_out = alu_result;"), logic_step(op, f"({DX} >> 16)", "alu_in", 16), KEEP_Z,
            W("ea_temp + 2", "data_out"), sample_next(), W("ea_temp", "alu_result"), DISPATCH]


def from_ea(op, size, mode):
    """AND and OR <ea>,Dn."""
    fetch, lo, hi = source(mode, size)
    if size != "l":
        return [fetch, to_dn(op, BITS[size], DX, lo)]
    if mode in ("dn", "imm"):
        return [fetch, long_from_register(op, DX, lo, hi)]
    return [fetch, long_from_memory(op, DX)]


def eor_dn(size):
    """EOR Dx,Dy: the register of bits 9-11 into the one of bits 0-2."""
    if size != "l":
        return to_dn("eor", BITS[size], DN, DX)
    return long_from_register("eor", DN, DX, f"({DX} >> 16)")


FORMS = []


def logic_form(stem, body):
    state, cycles, steps, fault = ROWS[stem]
    body = list(flatten(body))
    check_steps(stem, body, steps)
    check_fault(stem, body, fault)
    FORMS.append(form(stem, body, state=state, cycles=[cycles], labels=labels_of(steps)))


for sz in "bwl":
    for op in ("and", "or"):
        for m in SOURCES:
            logic_form(f"{op}_{sz}_{m}_dn", from_ea(op, sz, m))
    logic_form(f"eor_{sz}_dn_dn", eor_dn(sz))
    for op in ("and", "or", "eor"):
        for m in MEMORY:
            logic_form(f"{op}_{sz}_dn_{m}", to_memory(op, sz, m))

if len(FORMS) != len(ROWS) or len(FORMS) != 132:
    raise DescriptionError(f"logic family: {len(FORMS)} forms described, {len(ROWS)} expected")
