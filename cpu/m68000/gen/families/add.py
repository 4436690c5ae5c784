# ADD, ADDA, ADDI, ADDQ and ADDX: the byte and word addition step with its
# two flag merges and the four ways the instruction tail is arranged around
# the last accesses (the operand fetch of each mode is in the fragments).
from dsl import C, I, R, W, RB, WB, DISPATCH, DescriptionError, flatten, form
from fragments import (AN, AX, DN, DX, BITS, MEMORY, KEEP_Z, OPERAND_READS, REPLACE, address, an_step,
                       check_fault, check_steps, final_prefetch, imm_fetch, labels_of, next_opcode, parse_expected,
                       read, sample_next, set_high, set_low, source)

FAMILY = "add"

SOURCES = ["dn", "an"] + MEMORY + ["pcdisp", "pcindex", "imm"]

# Expected values, one row per state: stem, state, cycle total, the step each
# access stores in order ("a/b": b on the long-index path), and for a word or
# long operand at an odd address the cycles up to the address-error state and
# the pc then left (offset from the opcode; the family tests check it), or "-".
EXPECTED = """
add_b_dn_dn             1345   4  2                        -
add_b_ind_dn            1346   8  2 4                      -
add_b_postinc_dn        1347   8  2 4                      -
add_b_predec_dn         1348  10  2 4                      -
add_b_disp_dn           1349  12  2 4 6                    -
add_b_index_dn          1350  14  2/8 4 6                  -
add_b_absw_dn           1351  12  2 4 6                    -
add_b_absl_dn           1352  16  2 4 6 8                  -
add_b_pcdisp_dn         1353  12  2 4 6                    -
add_b_pcindex_dn        1354  14  2/8 4 6                  -
add_b_imm_dn            1355   8  2 4                      -
add_w_dn_dn             1356   4  2                        -
add_w_an_dn             1357   4  2                        -
add_w_ind_dn            1358   8  2 4                      8 +2
add_w_postinc_dn        1359   8  2 4                      8 +2
add_w_predec_dn         1360  10  2 4                      10 +4
add_w_disp_dn           1361  12  2 4 6                    12 +2
add_w_index_dn          1362  14  2/8 4 6                  14 +2
add_w_absw_dn           1363  12  2 4 6                    12 +4
add_w_absl_dn           1364  16  2 4 6 8                  16 +6
add_w_pcdisp_dn         1365  12  2 4 6                    12 +2
add_w_pcindex_dn        1366  14  2/8 4 6                  14 +2
add_w_imm_dn            1367   8  2 4                      -
add_l_dn_dn             1368   8  2                        -
add_l_an_dn             1369   8  2                        -
add_l_ind_dn            1370  14  2 4 6                    8 +2
add_l_postinc_dn        1371  14  2 4 6                    8 +2
add_l_predec_dn         1372  16  2 4 6                    10 +2
add_l_disp_dn           1373  18  2 4 6 8                  12 +2
add_l_index_dn          1374  20  2/10 4 6 8               14 +2
add_l_absw_dn           1375  18  2 4 6 8                  12 +4
add_l_absl_dn           1376  22  2 4 6 8 10               16 +6
add_l_pcdisp_dn         1377  18  2 4 6 8                  12 +2
add_l_pcindex_dn        1378  20  2/10 4 6 8               14 +2
add_l_imm_dn            1379  16  2 4 6                    -
add_b_dn_ind            1394  12  2 4 6                    -
add_b_dn_postinc        1395  12  2 4 6                    -
add_b_dn_predec         1396  14  2 4 6                    -
add_b_dn_disp           1397  16  2 4 6 8                  -
add_b_dn_index          1398  18  2/10 4 6 8               -
add_b_dn_absw           1399  16  2 4 6 8                  -
add_b_dn_absl           1400  20  2 4 6 8 10               -
add_w_dn_ind            1403  12  2 4 6                    8 +2
add_w_dn_postinc        1404  12  2 4 6                    8 +2
add_w_dn_predec         1405  14  2 4 6                    10 +4
add_w_dn_disp           1406  16  2 4 6 8                  12 +2
add_w_dn_index          1407  18  2/10 4 6 8               14 +2
add_w_dn_absw           1408  16  2 4 6 8                  12 +4
add_w_dn_absl           1409  20  2 4 6 8 10               16 +6
add_l_dn_ind            1412  20  2 4 6 8 10               8 +2
add_l_dn_postinc        1413  20  2 4 6 8 10               8 +2
add_l_dn_predec         1414  22  2 4 6 8 10               10 +2
add_l_dn_disp           1415  24  2 4 6 8 10 12            12 +2
add_l_dn_index          1416  26  2/14 4 6 8 10 12         14 +2
add_l_dn_absw           1417  24  2 4 6 8 10 12            12 +4
add_l_dn_absl           1418  28  2 4 6 8 10 12 14         16 +6
adda_w_dn_an            1380   8  2                        -
adda_w_an_an            1381   8  2                        -
adda_w_ind_an           1382  12  2 4                      8 +2
adda_w_postinc_an       1383  12  2 4                      8 +2
adda_w_predec_an        1384  14  2 4                      10 +4
adda_w_disp_an          1385  16  2 4 6                    12 +2
adda_w_index_an         1386  18  2/8 4 6                  14 +2
adda_w_absw_an          1387  16  2 4 6                    12 +4
adda_w_absl_an          1388  20  2 4 6 8                  16 +6
adda_w_pcdisp_an        1389  16  2 4 6                    12 +2
adda_w_pcindex_an       1390  18  2/8 4 6                  14 +2
adda_w_imm_an           1391  12  2 4                      -
adda_l_dn_an            1419   8  2                        -
adda_l_an_an            1420   8  2                        -
adda_l_ind_an           1421  14  2 4 6                    8 +2
adda_l_postinc_an       1422  14  2 4 6                    8 +2
adda_l_predec_an        1423  16  2 4 6                    10 +2
adda_l_disp_an          1424  18  2 4 6 8                  12 +2
adda_l_index_an         1425  20  2/10 4 6 8               14 +2
adda_l_absw_an          1426  18  2 4 6 8                  12 +4
adda_l_absl_an          1427  22  2 4 6 8 10               16 +6
adda_l_pcdisp_an        1428  18  2 4 6 8                  12 +2
adda_l_pcindex_an       1429  20  2/10 4 6 8               14 +2
adda_l_imm_an           1430  16  2 4 6                    -
addi_b_imm_dn            125   8  2 4                      -
addi_b_imm_ind           126  16  2 4 6 8                  -
addi_b_imm_postinc       127  16  2 4 6 8                  -
addi_b_imm_predec        128  18  2 4 6 8                  -
addi_b_imm_disp          129  20  2 4 6 8 10               -
addi_b_imm_index         130  22  2 4/12 6 8 10            -
addi_b_imm_absw          131  20  2 4 6 8 10               -
addi_b_imm_absl          132  24  2 4 6 8 10 12            -
addi_w_imm_dn            133   8  2 4                      -
addi_w_imm_ind           134  16  2 4 6 8                  12 +4
addi_w_imm_postinc       135  16  2 4 6 8                  12 +4
addi_w_imm_predec        136  18  2 4 6 8                  14 +6
addi_w_imm_disp          137  20  2 4 6 8 10               16 +4
addi_w_imm_index         138  22  2 4/12 6 8 10            18 +4
addi_w_imm_absw          139  20  2 4 6 8 10               16 +6
addi_w_imm_absl          140  24  2 4 6 8 10 12            20 +8
addi_l_imm_dn            141  16  2 4 6                    -
addi_l_imm_ind           142  28  2 4 6 8 10 12 14         16 +6
addi_l_imm_postinc       143  28  2 4 6 8 10 12 14         16 +6
addi_l_imm_predec        144  30  2 4 6 8 10 12 14         18 +6
addi_l_imm_disp          145  32  2 4 6 8 10 12 14 16      20 +6
addi_l_imm_index         146  34  2 4 6/18 8 10 12 14 16   22 +6
addi_l_imm_absw          147  32  2 4 6 8 10 12 14 16      20 +8
addi_l_imm_absl          148  36  2 4 6 8 10 12 14 16 18   24 +10
addq_b_quick_dn          785   4  2                        -
addq_b_quick_ind         786  12  2 4 6                    -
addq_b_quick_postinc     787  12  2 4 6                    -
addq_b_quick_predec      788  14  2 4 6                    -
addq_b_quick_disp        789  16  2 4 6 8                  -
addq_b_quick_index       790  18  2/10 4 6 8               -
addq_b_quick_absw        791  16  2 4 6 8                  -
addq_b_quick_absl        792  20  2 4 6 8 10               -
addq_w_quick_dn          793   4  2                        -
addq_w_quick_an          794   8  2                        -
addq_w_quick_ind         795  12  2 4 6                    8 +2
addq_w_quick_postinc     796  12  2 4 6                    8 +2
addq_w_quick_predec      797  14  2 4 6                    10 +4
addq_w_quick_disp        798  16  2 4 6 8                  12 +2
addq_w_quick_index       799  18  2/10 4 6 8               14 +2
addq_w_quick_absw        800  16  2 4 6 8                  12 +4
addq_w_quick_absl        801  20  2 4 6 8 10               16 +6
addq_l_quick_dn          802   8  2                        -
addq_l_quick_an          803   8  2                        -
addq_l_quick_ind         804  20  2 4 6 8 10               8 +2
addq_l_quick_postinc     805  20  2 4 6 8 10               8 +2
addq_l_quick_predec      806  22  2 4 6 8 10               10 +2
addq_l_quick_disp        807  24  2 4 6 8 10 12            12 +2
addq_l_quick_index       808  26  2/14 4 6 8 10 12         14 +2
addq_l_quick_absw        809  24  2 4 6 8 10 12            12 +4
addq_l_quick_absl        810  28  2 4 6 8 10 12 14         16 +6
addx_b_dn_dn            1392   4  2                        -
addx_w_dn_dn            1401   4  2                        -
addx_l_dn_dn            1410   8  2                        -
addx_b_predec_predec    1393  18  2 4 6 8                  -
addx_w_predec_predec    1402  18  2 4 6 8                  10 +4
addx_l_predec_predec    1411  30  2 4 6 8 10 12 14         10 +4
"""


ROWS = parse_expected(EXPECTED)


# ---- the addition step and the merges ----

def add_step(a, b, bits, carry):
    """a + b + carry on bytes or words into alu_result (a byte keeps its carry in
    bit 8) and alu_flags (X N Z V C)."""
    m = (1 << bits) - 1
    return C(f"{{\n    const uint32_t a_ = uint32_t({a}) & {m:#x}u, b_ = uint32_t({b}) & {m:#x}u;\n"
             f"    const uint32_t s_ = a_ + b_ + ({carry});\n"
             f"    alu_result = uint16_t(s_);\n"
             f"    alu_flags = add_flags(a_, b_, s_, {bits});\n}}")


CARRY = "(alu_flags & 1u)"
X_IN = "((sr >> 4) & 1u)"


# ---- the tail arrangements ----

def prefetch_last(bits, dst, src, carry, merge, pre=()):
    """Byte and word into a data register: result and flags before the prefetch."""
    return [next_opcode(), list(pre), add_step(src, dst, bits, carry), merge, sample_next(), set_low(dst, bits),
            final_prefetch(), DISPATCH]


def high_after_prefetch(dst, lo, hi, carry_hi, merges, pre=(), carry_lo="0"):
    """32 bits into a register from a register, an immediate or a quick
    constant: the low word before the prefetch, the high word after it."""
    lo_merge, hi_merge = merges
    return [next_opcode(), list(pre), add_step(lo, dst, 16, carry_lo), lo_merge,
            set_low(dst, 16), final_prefetch(),
            add_step(hi, f"({dst} >> 16)", 16, carry_hi), hi_merge,
            I(2), sample_next(), set_high(dst), I(2), DISPATCH]


def both_before_prefetch(dst, merges, pre=()):
    """A long memory source into a register: both words before the prefetch."""
    lo_merge, hi_merge = merges
    return [next_opcode(), list(pre), add_step("data_in", dst, 16, "0"), lo_merge, set_low(dst, 16),
            add_step("alu_aux", f"({dst} >> 16)", 16, CARRY), hi_merge,
            final_prefetch(), sample_next(), set_high(dst), I(2), DISPATCH]


def write_last(size, src_lo, src_hi, pre=()):
    """Read-modify-write: add, prefetch, then write (a long's low word first)."""
    if size != "l":
        wr = WB if size == "b" else W
        return [next_opcode(), list(pre), add_step(src_lo, "data_in", BITS[size], "0"), REPLACE,
                final_prefetch(), sample_next(), wr("ea_temp", "alu_result"), DISPATCH]
    return [next_opcode(), list(pre), add_step(src_lo, "data_in", 16, "0"), REPLACE, final_prefetch(),
            C("data_out = alu_result;"),
            add_step(src_hi, "alu_in", 16, CARRY), KEEP_Z,
            W("ea_temp + 2", "data_out"), sample_next(), W("ea_temp", "alu_result"), DISPATCH]


# ---- the forms ----

def add_to_dn(size, mode):
    fetch, lo, hi = source(mode, size)
    if size != "l":
        return [fetch, prefetch_last(BITS[size], DX, lo, "0", REPLACE)]
    if mode in ("dn", "an", "imm"):
        return [fetch, high_after_prefetch(DX, lo, hi, CARRY, (REPLACE, KEEP_Z))]
    return [fetch, both_before_prefetch(DX, (REPLACE, KEEP_Z), pre=[C("ea_temp = sext16(data_in);")])]


def add_to_memory(size, mode, src_lo, src_hi, pre=()):
    return [address(mode, size), read(mode, size), write_last(size, src_lo, src_hi, pre)]


def adda(size, mode):
    fetch, lo, hi = source(mode, "w" if size == "w" else "l")
    sext = C(f"ea_temp = sext16({lo});")
    if size == "w":
        return [fetch, high_after_prefetch(AX, lo, "(ea_temp >> 16)", CARRY, (None, None), pre=[sext])]
    if mode in ("dn", "an", "imm"):
        return [fetch, high_after_prefetch(AX, lo, hi, CARRY, (None, None), pre=[sext])]
    return [fetch, both_before_prefetch(AX, (None, None), pre=[sext])]


def addi(size, mode):
    if mode == "dn":
        if size != "l":
            return [imm_fetch(size), prefetch_last(BITS[size], DN, "data_temp", "0", REPLACE)]
        return [imm_fetch(size), high_after_prefetch(DN, "data_temp", "(data_temp >> 16)", CARRY, (REPLACE, KEEP_Z))]
    return [imm_fetch(size), add_to_memory(size, mode, "data_temp", "(data_temp >> 16)")]


QUICK = C("data_temp = op_const;")


def addq(size, mode):
    if mode == "dn" and size != "l":
        return prefetch_last(BITS[size], DN, "data_temp", "0", REPLACE, pre=[QUICK])
    if mode == "dn":
        return high_after_prefetch(DN, "data_temp", "(data_temp >> 16)", CARRY, (REPLACE, KEEP_Z), pre=[QUICK])
    if mode == "an":
        return high_after_prefetch(AN, "data_temp", "(data_temp >> 16)", CARRY, (None, None), pre=[QUICK])
    return add_to_memory(size, mode, "data_temp", "(data_temp >> 16)", pre=[QUICK])


def addx_dn(size):
    if size != "l":
        return prefetch_last(BITS[size], DX, DN, X_IN, KEEP_Z, pre=[C(f"ea_temp = sext16({DN});")])
    return high_after_prefetch(DX, DN, f"({DN} >> 16)", X_IN, (KEEP_Z, KEEP_Z),
                               pre=[C(f"ea_temp = sext16({DN});")], carry_lo=X_IN)


def addx_predec(size):
    if size != "l":
        rd, wr = (RB, WB) if size == "b" else (R, W)
        val = "bus_byte()" if size == "b" else "bus_word"
        # Ax is stepped from the register after Ay's step, so x = y takes the next lower operand.
        src = rd(AN, then=f"alu_aux = data_in = {val}; opcode_word = prefetch_word;"
                          f" ea_temp = fetch_addr; {AX} = fetch_addr;")
        OPERAND_READS.add(id(src))
        return [C("pc = fetch_addr;"), I(2),
                C(f"{AN} -= {an_step(size)}; fetch_addr = {AX} - {an_step(size, '(opcode >> 9) & 7')};"),
                src,
                rd("ea_temp", then=f"data_in = {val};"),
                add_step("alu_aux", "data_in", BITS[size], X_IN), KEEP_Z,
                final_prefetch(), sample_next(), wr("ea_temp", "alu_result"), DISPATCH]
    # Each operand low word first; the low result is written before the prefetch.
    src = R(f"{AN} - 2", then=f"alu_result = data_in = bus_word; {AN} -= 4;")
    OPERAND_READS.add(id(src))
    return [C("pc = fetch_addr;"), I(2),
            src,
            R(AN, then="alu_aux = data_in = bus_word;"),
            R(f"{AX} - 2", then=f"data_in = bus_word; {AX} -= 4; ea_temp = {AX};"),
            add_step("alu_result", "data_in", 16, X_IN), KEEP_Z,
            R("ea_temp", then="data_in = bus_word; opcode_word = prefetch_word; data_out = alu_result;"),
            W("ea_temp + 2", "data_out"),
            add_step("alu_aux", "data_in", 16, X_IN), KEEP_Z,
            final_prefetch(), sample_next(), W("ea_temp", "alu_result"), DISPATCH]


FORMS = []


def add_form(stem, body):
    state, cycles, steps, fault = ROWS[stem]
    body = list(flatten(body))
    check_steps(stem, body, steps)
    check_fault(stem, body, fault)
    FORMS.append(form(stem, body, state=state, cycles=[cycles], labels=labels_of(steps)))


for sz in "bwl":
    for m in SOURCES:
        if not (sz == "b" and m == "an"):
            add_form(f"add_{sz}_{m}_dn", add_to_dn(sz, m))
    for m in MEMORY:
        add_form(f"add_{sz}_dn_{m}", add_to_memory(sz, m, DX, f"({DX} >> 16)"))
    for m in ["dn"] + MEMORY:
        add_form(f"addi_{sz}_imm_{m}", addi(sz, m))
    for m in ["dn"] + (["an"] if sz != "b" else []) + MEMORY:
        add_form(f"addq_{sz}_quick_{m}", addq(sz, m))
    add_form(f"addx_{sz}_dn_dn", addx_dn(sz))
    add_form(f"addx_{sz}_predec_predec", addx_predec(sz))
for sz in "wl":
    for m in SOURCES:
        add_form(f"adda_{sz}_{m}_an", adda(sz, m))

if len(FORMS) != len(ROWS) or len(FORMS) != 136:
    raise DescriptionError(f"add family: {len(FORMS)} forms described, {len(ROWS)} expected")
