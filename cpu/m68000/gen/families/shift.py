# ASL, ASR, LSL, LSR, ROL, ROR, ROXL and ROXR: the register forms (count from
# the opcode or a data register, the bit loop after the final prefetch) and the
# one-bit word forms in memory on the read-modify-write sequence.
from dsl import C, I, W, DYN, SAMPLE, PREFETCH, DISPATCH, DescriptionError, flatten, form, path_cycles
# DX is the count register, DN the destination register.
from fragments import DN, DX, MEMORY, address, read, check_steps, check_fault, labels_of

FAMILY = "shift"

BITS = {"b": 8, "w": 16, "l": 32}

# Expected values, one row per state: stem, state, cycles (n = the number of
# steps of a register form), the step each access stores in order ("a/b": b on
# the long-index path), and for an odd operand address the cycles up to the
# address-error state and the pc then left (offset from the opcode), or "-".
EXPECTED = """
asr_b_quick_dn         1431  6+2n    2                     -
lsr_b_quick_dn         1432  6+2n    2                     -
roxr_b_quick_dn        1433  6+2n    2                     -
ror_b_quick_dn         1434  6+2n    2                     -
asr_b_dn_dn            1435  6+2n    2                     -
lsr_b_dn_dn            1436  6+2n    2                     -
roxr_b_dn_dn           1437  6+2n    2                     -
ror_b_dn_dn            1438  6+2n    2                     -
asr_w_quick_dn         1439  6+2n    2                     -
lsr_w_quick_dn         1440  6+2n    2                     -
roxr_w_quick_dn        1441  6+2n    2                     -
ror_w_quick_dn         1442  6+2n    2                     -
asr_w_dn_dn            1443  6+2n    2                     -
lsr_w_dn_dn            1444  6+2n    2                     -
roxr_w_dn_dn           1445  6+2n    2                     -
ror_w_dn_dn            1446  6+2n    2                     -
asr_l_quick_dn         1447  8+2n    2                     -
lsr_l_quick_dn         1448  8+2n    2                     -
roxr_l_quick_dn        1449  8+2n    2                     -
ror_l_quick_dn         1450  8+2n    2                     -
asr_l_dn_dn            1451  8+2n    2                     -
lsr_l_dn_dn            1452  8+2n    2                     -
roxr_l_dn_dn           1453  8+2n    2                     -
ror_l_dn_dn            1454  8+2n    2                     -
asr_w_ind              1455  12      2 4 6                 8 +2
asr_w_postinc          1456  12      2 4 6                 8 +2
asr_w_predec           1457  14      2 4 6                 10 +4
asr_w_disp             1458  16      2 4 6 8               12 +2
asr_w_index            1459  18      2/10 4 6 8            14 +2
asr_w_absw             1460  16      2 4 6 8               12 +4
asr_w_absl             1461  20      2 4 6 8 10            16 +6
asl_b_quick_dn         1462  6+2n    2                     -
lsl_b_quick_dn         1463  6+2n    2                     -
roxl_b_quick_dn        1464  6+2n    2                     -
rol_b_quick_dn         1465  6+2n    2                     -
asl_b_dn_dn            1466  6+2n    2                     -
lsl_b_dn_dn            1467  6+2n    2                     -
roxl_b_dn_dn           1468  6+2n    2                     -
rol_b_dn_dn            1469  6+2n    2                     -
asl_w_quick_dn         1470  6+2n    2                     -
lsl_w_quick_dn         1471  6+2n    2                     -
roxl_w_quick_dn        1472  6+2n    2                     -
rol_w_quick_dn         1473  6+2n    2                     -
asl_w_dn_dn            1474  6+2n    2                     -
lsl_w_dn_dn            1475  6+2n    2                     -
roxl_w_dn_dn           1476  6+2n    2                     -
rol_w_dn_dn            1477  6+2n    2                     -
asl_l_quick_dn         1478  8+2n    2                     -
lsl_l_quick_dn         1479  8+2n    2                     -
roxl_l_quick_dn        1480  8+2n    2                     -
rol_l_quick_dn         1481  8+2n    2                     -
asl_l_dn_dn            1482  8+2n    2                     -
lsl_l_dn_dn            1483  8+2n    2                     -
roxl_l_dn_dn           1484  8+2n    2                     -
rol_l_dn_dn            1485  8+2n    2                     -
asl_w_ind              1486  12      2 4 6                 8 +2
asl_w_postinc          1487  12      2 4 6                 8 +2
asl_w_predec           1488  14      2 4 6                 10 +4
asl_w_disp             1489  16      2 4 6 8               12 +2
asl_w_index            1490  18      2/10 4 6 8            14 +2
asl_w_absw             1491  16      2 4 6 8               12 +4
asl_w_absl             1492  20      2 4 6 8 10            16 +6
lsr_w_ind              1493  12      2 4 6                 8 +2
lsr_w_postinc          1494  12      2 4 6                 8 +2
lsr_w_predec           1495  14      2 4 6                 10 +4
lsr_w_disp             1496  16      2 4 6 8               12 +2
lsr_w_index            1497  18      2/10 4 6 8            14 +2
lsr_w_absw             1498  16      2 4 6 8               12 +4
lsr_w_absl             1499  20      2 4 6 8 10            16 +6
lsl_w_ind              1500  12      2 4 6                 8 +2
lsl_w_postinc          1501  12      2 4 6                 8 +2
lsl_w_predec           1502  14      2 4 6                 10 +4
lsl_w_disp             1503  16      2 4 6 8               12 +2
lsl_w_index            1504  18      2/10 4 6 8            14 +2
lsl_w_absw             1505  16      2 4 6 8               12 +4
lsl_w_absl             1506  20      2 4 6 8 10            16 +6
roxr_w_ind             1507  12      2 4 6                 8 +2
roxr_w_postinc         1508  12      2 4 6                 8 +2
roxr_w_predec          1509  14      2 4 6                 10 +4
roxr_w_disp            1510  16      2 4 6 8               12 +2
roxr_w_index           1511  18      2/10 4 6 8            14 +2
roxr_w_absw            1512  16      2 4 6 8               12 +4
roxr_w_absl            1513  20      2 4 6 8 10            16 +6
roxl_w_ind             1514  12      2 4 6                 8 +2
roxl_w_postinc         1515  12      2 4 6                 8 +2
roxl_w_predec          1516  14      2 4 6                 10 +4
roxl_w_disp            1517  16      2 4 6 8               12 +2
roxl_w_index           1518  18      2/10 4 6 8            14 +2
roxl_w_absw            1519  16      2 4 6 8               12 +4
roxl_w_absl            1520  20      2 4 6 8 10            16 +6
ror_w_ind              1521  12      2 4 6                 8 +2
ror_w_postinc          1522  12      2 4 6                 8 +2
ror_w_predec           1523  14      2 4 6                 10 +4
ror_w_disp             1524  16      2 4 6 8               12 +2
ror_w_index            1525  18      2/10 4 6 8            14 +2
ror_w_absw             1526  16      2 4 6 8               12 +4
ror_w_absl             1527  20      2 4 6 8 10            16 +6
rol_w_ind              1528  12      2 4 6                 8 +2
rol_w_postinc          1529  12      2 4 6                 8 +2
rol_w_predec           1530  14      2 4 6                 10 +4
rol_w_disp             1531  16      2 4 6 8               12 +2
rol_w_index            1532  18      2/10 4 6 8            14 +2
rol_w_absw             1533  16      2 4 6 8               12 +4
rol_w_absl             1534  20      2 4 6 8 10            16 +6"""



def parse_rows(text):
    """Rows keyed by stem: state, cycles (text), steps, fault (or None)."""
    rows = {}
    for line in text.strip().splitlines():
        p = line.split()
        fault = None if p[-1] == "-" else (int(p[-2]), int(p[-1]))
        rows[p[0]] = (int(p[1]), p[2], p[3:-1] if fault is None else p[3:-2], fault)
    return rows


ROWS = parse_rows(EXPECTED)

# One step of each instruction on v (of width mask m, top bit t) with the
# flags f (X N Z V C in bits 4-0): `o_` is the bit shifted out, `n_` the new
# value; the flags the step leaves are built by `step_flags`.
STEP = {
    "asl": ("o_ = (v_ & t_) ? 1u : 0u; n_ = (v_ << 1) & m_;", "x", "((f_ & 2u) | (((n_ ^ v_) & t_) ? 2u : 0u))"),
    "lsl": ("o_ = (v_ & t_) ? 1u : 0u; n_ = (v_ << 1) & m_;", "x", "0u"),
    "asr": ("o_ = v_ & 1u; n_ = (v_ >> 1) | (v_ & t_);", "x", "0u"),
    "lsr": ("o_ = v_ & 1u; n_ = v_ >> 1;", "x", "0u"),
    "rol": ("o_ = (v_ & t_) ? 1u : 0u; n_ = ((v_ << 1) | o_) & m_;", "keep", "0u"),
    "ror": ("o_ = v_ & 1u; n_ = (v_ >> 1) | (o_ ? t_ : 0u);", "keep", "0u"),
    "roxl": ("o_ = (v_ & t_) ? 1u : 0u; n_ = ((v_ << 1) | ((f_ >> 4) & 1u)) & m_;", "x", "0u"),
    "roxr": ("o_ = v_ & 1u; n_ = (v_ >> 1) | ((f_ & 0x10u) ? t_ : 0u);", "x", "0u"),
}


def step_flags(mn):
    """The flag word after one step: X from the bit out (ROL/ROR keep it)."""
    _, x, v = STEP[mn]
    xbit = "(o_ ? 0x10u : 0u)" if x == "x" else "(f_ & 0x10u)"
    return f"f_ = {xbit} | ((n_ & t_) ? 8u : 0u) | (n_ ? 0u : 4u) | {v} | o_;"


def consts(bits, op):
    """The top bit, and the width mask where the step needs one."""
    mask = f"m_ = {(1 << bits) - 1:#x}u, " if "m_" in op else ""
    return f"const uint32_t {mask}t_ = {1 << (bits - 1):#x}u;"


# ---- register forms ----

def register_form(mn, size, count):
    """Count and start flags before the final prefetch; the loop after it, with
    no bus access and no budget test, charged at once."""
    bits = BITS[size]
    low = 8 if size == "b" else 16
    lt = 1 << (low - 1)
    lm = (1 << low) - 1
    carry_x = mn in ("roxl", "roxr")
    start = C(
        f"{{\n    const uint32_t c_ = {count};\n"
        f"    loop_flag = (c_ & 63u) == 0 ? 1u : 0u;\n"
        f"    fetch_addr = sext16(c_ & 0xFFFFu) - 1u;\n"
        f"    alu_result = uint16_t({DN});\n" +
        (f"    alu_in = uint16_t({DN} >> 16);\n" if size == "l" else "") +
        f"    const uint32_t x_ = (sr >> 4) & 1u;\n"
        f"    alu_flags = uint16_t((x_ << 4) | ((alu_result & {lt:#x}u) ? 8u : 0u) |"
        f" ((alu_result & {lm:#x}u) ? 0u : 4u){' | x_' if carry_x else ''});\n"
        f"    sr = uint16_t((sr & 0xFFF0u) | (alu_flags & 0xFu));\n}}")
    value = "((uint32_t(alu_in) << 16) | alu_result)" if size == "l" else f"(alu_result & {(1 << bits) - 1:#x}u)"
    op, _, _ = STEP[mn]
    loop = C(
        f"if (!loop_flag) {{\n    {consts(bits, op)}\n"
        f"    uint32_t v_ = {value}, f_ = sr & 0x1Fu, n_ = 0, o_ = 0;\n"
        f"    for (uint32_t k_ = (fetch_addr & 63u) + 1u; k_ != 0; --k_) {{\n"
        f"        {op}\n        {step_flags(mn)}\n        v_ = n_;\n    }}\n"
        f"    alu_result = uint16_t(v_);\n" +
        ("    alu_in = uint16_t(v_ >> 16);\n" if size == "l" else "") +
        "    alu_flags = uint16_t(f_);\n    sr = uint16_t((sr & 0xFFE0u) | f_);\n}")
    cost = DYN("(loop_flag ? 0 : 2 * int((fetch_addr & 63u) + 1u))")
    if size == "l":
        finish = [C(f"{DN} = (uint32_t(alu_in) << 16) | alu_result;"), I(2), SAMPLE,
                  C("fetch_addr = pc + 2;"),
                  C("sr = uint16_t((sr & (alu_in ? 0xFFF3u : 0xFFF7u)) | ((alu_in & 0x8000u) ? 8u : 0u));")]
    else:
        finish = [SAMPLE, C(f"{DN} = ({DN} & ~{(1 << bits) - 1:#x}u) | (alu_result & {(1 << bits) - 1:#x}u);"),
                  C("fetch_addr = pc + 2;")]
    return [C("opcode_word = prefetch_word; pc = fetch_addr;"), start, PREFETCH(), cost, loop,
            finish, I(2), DISPATCH]


# ---- memory forms ----

def memory_step(mn):
    """One step of the register rule on the word read; the flags start from X
    alone, so nothing of the old codes but X reaches the result."""
    op = STEP[mn][0]
    keep = STEP[mn][1] == "keep"
    return C(f"{{\n    {consts(16, op)}\n"
             f"    uint32_t v_ = data_in, f_ = sr & 0x10u, n_ = 0, o_ = 0;\n"
             f"    {op}\n    {step_flags(mn)}\n"
             f"    alu_result = uint16_t(n_);\n"
             f"    alu_flags = uint16_t((f_ & 0xFu) | (o_ << 4));\n"
             f"    sr = uint16_t((sr & {'0xFFF0u' if keep else '0xFFE0u'}) | (f_ & {'0xFu' if keep else '0x1Fu'}));\n}}")


def memory_form(mn, mode):
    return [address(mode, "w"), read(mode, "w"), C("opcode_word = prefetch_word; pc = fetch_addr;"),
            memory_step(mn), PREFETCH(), SAMPLE, C("fetch_addr = pc + 2;"), W("ea_temp", "alu_result"),
            DISPATCH]


# ---- the forms and their checks ----

FORMS = []
for mn in STEP:
    for size in "bwl":
        for src, count in (("quick", "op_const"), ("dn", DX)):
            stem = f"{mn}_{size}_{src}_dn"
            state, cycles, steps, fault = ROWS[stem]
            body = list(flatten(register_form(mn, size, count)))
            check_steps(stem, body, steps)
            base = {c for c, _ in path_cycles(body)}
            if base != {6 if size != "l" else 8} or cycles != f"{min(base)}+2n":
                raise DescriptionError(f"{stem}: fixed cycles {sorted(base)} differ from the stated {cycles}")
            FORMS.append(form(stem, body, state=state, labels=labels_of(steps), dynamic=True))
    for mode in MEMORY:
        stem = f"{mn}_w_{mode}"
        state, cycles, steps, fault = ROWS[stem]
        body = list(flatten(memory_form(mn, mode)))
        check_steps(stem, body, steps)
        check_fault(stem, body, fault)
        FORMS.append(form(stem, body, state=state, cycles=[int(cycles)], labels=labels_of(steps)))

if len(FORMS) != len(ROWS) or len(FORMS) != 104:
    raise DescriptionError(f"shift family: {len(FORMS)} forms described, {len(ROWS)} expected")
