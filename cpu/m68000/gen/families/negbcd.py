# NEGX, CLR, NEG, NOT, NBCD, TAS, ABCD and SBCD: the single-operand
# read-modify-write forms with their ALU steps and flag merges, the decimal
# add and subtract steps, and TAS's indivisible read and write.
from dsl import C, I, RB, W, WB, ADVANCE, SAMPLE, PREFETCH, DISPATCH, DescriptionError, flatten, form
from fragments import (AN, AX, BITS, DN, DX, KEEP_Z, REPLACE, address, an_step, check_fault, check_steps,
                       final_prefetch, labels_of, next_opcode, read, sample_next)

FAMILY = "negbcd"

X_IN = "((sr >> 4) & 1u)"
MODES = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]

# Expected values, one row per state: stem, state, cycle total, the step each
# stoppable access stores in order ("a/b": b on the long-index path), and for
# a word or long operand at an odd address the cycles up to the address-error
# state, or "-".
EXPECTED = """
negx_b_dn                 537   4  2                         -
negx_b_ind                538  12  2 4 6                     -
negx_b_postinc            539  12  2 4 6                     -
negx_b_predec             540  14  2 4 6                     -
negx_b_disp               541  16  2 4 6 8                   -
negx_b_index              542  18  2/10 4 6 8                -
negx_b_absw               543  16  2 4 6 8                   -
negx_b_absl               544  20  2 4 6 8 10                -
negx_w_dn                 545   4  2                         -
negx_w_ind                546  12  2 4 6                     8
negx_w_postinc            547  12  2 4 6                     8
negx_w_predec             548  14  2 4 6                     10
negx_w_disp               549  16  2 4 6 8                   12
negx_w_index              550  18  2/10 4 6 8                14
negx_w_absw               551  16  2 4 6 8                   12
negx_w_absl               552  20  2 4 6 8 10                16
negx_l_dn                 553   6  2                         -
negx_l_ind                554  20  2 4 6 8 10                8
negx_l_postinc            555  20  2 4 6 8 10                8
negx_l_predec             556  22  2 4 6 8 10                10
negx_l_disp               557  24  2 4 6 8 10 12             12
negx_l_index              558  26  2/14 4 6 8 10 12          14
negx_l_absw               559  24  2 4 6 8 10 12             12
negx_l_absl               560  28  2 4 6 8 10 12 14          16
clr_b_dn                  587   4  2                         -
clr_b_ind                 588  12  2 4 6                     -
clr_b_postinc             589  12  2 4 6                     -
clr_b_predec              590  14  2 4 6                     -
clr_b_disp                591  16  2 4 6 8                   -
clr_b_index               592  18  2/10 4 6 8                -
clr_b_absw                593  16  2 4 6 8                   -
clr_b_absl                594  20  2 4 6 8 10                -
clr_w_dn                  595   4  2                         -
clr_w_ind                 596  12  2 4 6                     8
clr_w_postinc             597  12  2 4 6                     8
clr_w_predec              598  14  2 4 6                     10
clr_w_disp                599  16  2 4 6 8                   12
clr_w_index               600  18  2/10 4 6 8                14
clr_w_absw                601  16  2 4 6 8                   12
clr_w_absl                602  20  2 4 6 8 10                16
clr_l_dn                  603   6  2                         -
clr_l_ind                 604  20  2 4 6 8 10                8
clr_l_postinc             605  20  2 4 6 8 10                8
clr_l_predec              606  22  2 4 6 8 10                10
clr_l_disp                607  24  2 4 6 8 10 12             12
clr_l_index               608  26  2/14 4 6 8 10 12          14
clr_l_absw                609  24  2 4 6 8 10 12             12
clr_l_absl                610  28  2 4 6 8 10 12 14          16
neg_b_dn                  611   4  2                         -
neg_b_ind                 612  12  2 4 6                     -
neg_b_postinc             613  12  2 4 6                     -
neg_b_predec              614  14  2 4 6                     -
neg_b_disp                615  16  2 4 6 8                   -
neg_b_index               616  18  2/10 4 6 8                -
neg_b_absw                617  16  2 4 6 8                   -
neg_b_absl                618  20  2 4 6 8 10                -
neg_w_dn                  619   4  2                         -
neg_w_ind                 620  12  2 4 6                     8
neg_w_postinc             621  12  2 4 6                     8
neg_w_predec              622  14  2 4 6                     10
neg_w_disp                623  16  2 4 6 8                   12
neg_w_index               624  18  2/10 4 6 8                14
neg_w_absw                625  16  2 4 6 8                   12
neg_w_absl                626  20  2 4 6 8 10                16
neg_l_dn                  627   6  2                         -
neg_l_ind                 628  20  2 4 6 8 10                8
neg_l_postinc             629  20  2 4 6 8 10                8
neg_l_predec              630  22  2 4 6 8 10                10
neg_l_disp                631  24  2 4 6 8 10 12             12
neg_l_index               632  26  2/14 4 6 8 10 12          14
neg_l_absw                633  24  2 4 6 8 10 12             12
neg_l_absl                634  28  2 4 6 8 10 12 14          16
not_b_dn                  646   4  2                         -
not_b_ind                 647  12  2 4 6                     -
not_b_postinc             648  12  2 4 6                     -
not_b_predec              649  14  2 4 6                     -
not_b_disp                650  16  2 4 6 8                   -
not_b_index               651  18  2/10 4 6 8                -
not_b_absw                652  16  2 4 6 8                   -
not_b_absl                653  20  2 4 6 8 10                -
not_w_dn                  654   4  2                         -
not_w_ind                 655  12  2 4 6                     8
not_w_postinc             656  12  2 4 6                     8
not_w_predec              657  14  2 4 6                     10
not_w_disp                658  16  2 4 6 8                   12
not_w_index               659  18  2/10 4 6 8                14
not_w_absw                660  16  2 4 6 8                   12
not_w_absl                661  20  2 4 6 8 10                16
not_l_dn                  662   6  2                         -
not_l_ind                 663  20  2 4 6 8 10                8
not_l_postinc             664  20  2 4 6 8 10                8
not_l_predec              665  22  2 4 6 8 10                10
not_l_disp                666  24  2 4 6 8 10 12             12
not_l_index               667  26  2/14 4 6 8 10 12          14
not_l_absw                668  24  2 4 6 8 10 12             12
not_l_absl                669  28  2 4 6 8 10 12 14          16
nbcd_dn                   681   6  2                         -
nbcd_ind                  682  12  2 4 6                     -
nbcd_postinc              683  12  2 4 6                     -
nbcd_predec               684  14  2 4 6                     -
nbcd_disp                 685  16  2 4 6 8                   -
nbcd_index                686  18  2/10 4 6 8                -
nbcd_absw                 687  16  2 4 6 8                   -
nbcd_absl                 688  20  2 4 6 8 10                -
tas_dn                    735   4  2                         -
tas_ind                   736  14  4 6                       -
tas_postinc               737  14  4 6                       -
tas_predec                738  16  4 6                       -
tas_disp                  739  18  2 6 8                     -
tas_index                 740  20  2/10 6 8                  -
tas_absw                  741  18  2 6 8                     -
tas_absl                  742  22  2 4 8 10                  -
sbcd_dn_dn               1058   6  2                         -
sbcd_predec_predec       1059  18  2 4 6 8                   -
abcd_dn_dn               1308   6  2                         -
abcd_predec_predec       1309  18  2 4 6 8                   -
"""

ROWS = {}
for line in EXPECTED.strip().splitlines():
    p = line.split()
    # The fault is the one-element (cycles,) that the shared fault check reads.
    ROWS[p[0]] = (int(p[1]), int(p[2]), p[3:-1], None if p[-1] == "-" else (int(p[-1]),))

# ---- tail pieces ----

NEXT_OPCODE, SAMPLE_NEXT, FINAL_PREFETCH = next_opcode(), sample_next(), final_prefetch()

# ---- merges of alu_flags into sr ----

STICKY_Z = KEEP_Z
KEEP_X = C("sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));")
# NOT's high word: N replaced, Z kept only when the high half is zero too, V C clear.
KEEP_X_Z = C("sr = uint16_t((sr & (alu_flags | 0xFFFB) & 0xFFF4) | (alu_flags & 0x08));")


# ---- ALU steps (each writes alu_result and alu_flags) ----

def sub_step(m, s, bits, borrow):
    """m - s - borrow over bits; alu_result keeps the low 16 bits of the
    difference (a byte keeps its borrow in bits 8-15)."""
    mk = (1 << bits) - 1
    return C(f"{{\n    const uint32_t m_ = uint32_t({m}) & {mk:#x}u, s_ = uint32_t({s}) & {mk:#x}u;\n"
             f"    const uint32_t t_ = m_ - s_ - ({borrow});\n"
             f"    alu_result = uint16_t(t_);\n"
             f"    alu_flags = sub_flags(s_, m_, t_, {bits});\n}}")


def not_step(x, bits):
    mk, top = (1 << bits) - 1, 1 << (bits - 1)
    return C(f"{{\n    const uint32_t r_ = ~uint32_t({x}) & {mk:#x}u;\n"
             f"    alu_result = uint16_t(r_);\n"
             f"    alu_flags = uint16_t(r_ ? ((r_ & {top:#x}u) ? 8 : 0) : 4);\n}}")


CLR_STEP = C("alu_result = 0; alu_flags = uint16_t((sr & 0x10) | 4);")


def bcd_sub(m, s):
    """Decimal m - s - X; alu_result holds the corrected value's low 16 bits."""
    return C(f"{{\n    const int m_ = int({m}) & 0xFF, s_ = int({s}) & 0xFF, x_ = int({X_IN});\n"
             f"    const int d_ = m_ - s_ - x_;\n"
             f"    const int e_ = d_ - (((m_ & 15) - (s_ & 15) - x_ < 0) ? 6 : 0) - (d_ < 0 ? 0x60 : 0);\n"
             f"    const int r_ = e_ & 0xFF;\n"
             f"    alu_result = uint16_t(e_);\n"
             f"    alu_flags = uint16_t((e_ < 0 ? 0x11 : 0) | ((r_ & 0x80) ? 8 : 0) | (r_ ? 0 : 4) |\n"
             f"                         (((d_ & 0x80) && !(r_ & 0x80)) ? 2 : 0));\n}}")


def bcd_add(m, a):
    """Decimal m + a + X."""
    return C(f"{{\n    const int m_ = int({m}) & 0xFF, a_ = int({a}) & 0xFF, x_ = int({X_IN});\n"
             f"    const int u_ = m_ + a_ + x_;\n"
             f"    int t_ = ((m_ & 15) + (a_ & 15) + x_ > 9) ? u_ + 6 : u_;\n"
             f"    if (t_ > 0x9F) t_ += 0x60;\n"
             f"    const int r_ = t_ & 0xFF;\n"
             f"    alu_result = uint16_t(t_);\n"
             f"    alu_flags = uint16_t(((t_ & 0x300) ? 0x11 : 0) | ((r_ & 0x80) ? 8 : 0) | (r_ ? 0 : 4) |\n"
             f"                         ((!(u_ & 0x80) && (r_ & 0x80)) ? 2 : 0));\n}}")


# Per instruction: the step of a byte/word (or a long's low word) with its
# merge, the high word's step and merge, and how a long register form forms
# sr from the low (lo_) and high flags.
OPS = {
    "neg": dict(step=lambda x, bits, low: sub_step(0, x, bits, "0" if low else "(alu_flags & 1u)"),
                merge=REPLACE, hi_merge=STICKY_Z,
                reg_sr="sr = uint16_t((sr & 0xFFE0) | (alu_flags & 0x1B) | (lo_ & alu_flags & 4));"),
    "negx": dict(step=lambda x, bits, low: sub_step(0, x, bits, X_IN if low else "(alu_flags & 1u)"),
                 merge=STICKY_Z, hi_merge=STICKY_Z,
                 reg_sr="sr = uint16_t((sr & 0xFFE0) | (alu_flags & 0x1B) | (sr & lo_ & alu_flags & 4));"),
    "not": dict(step=lambda x, bits, low: not_step(x, bits), merge=KEEP_X, hi_merge=KEEP_X_Z,
                reg_sr="sr = uint16_t((sr & 0xFFF0) | (alu_flags & 8) | (lo_ & alu_flags & 4));"),
    "clr": dict(step=lambda x, bits, low: CLR_STEP, merge=C("sr = uint16_t((sr & 0xFFF0) | 4);"),
                hi_merge=C("sr = uint16_t(sr & 0xFFF4);"), reg_sr=None),
}


def set_low(reg, bits, val="alu_result"):
    m = (1 << bits) - 1
    return C(f"{reg} = ({reg} & ~{m:#x}u) | (uint32_t({val}) & {m:#x}u);")


def unary_dn(op, size):
    o = OPS[op]
    if size != "l":
        return [NEXT_OPCODE, o["step"](DN, BITS[size], True), o["merge"], SAMPLE_NEXT, set_low(DN, BITS[size]),
                FINAL_PREFETCH, DISPATCH]
    if o["reg_sr"] is None:  # CLR.L: one step, then the high half after the prefetch
        both = [CLR_STEP, o["merge"], set_low(DN, 16)]
    else:
        both = [o["step"](DN, 16, True), set_low(DN, 16),
                C("{ const uint32_t lo_ = alu_flags;"), o["step"](f"({DN} >> 16)", 16, False),
                C(o["reg_sr"] + " }")]
    return [NEXT_OPCODE, both, FINAL_PREFETCH, SAMPLE, C(f"{DN} = ({DN} & 0xFFFFu) | (uint32_t(alu_result) << 16);"),
            C("fetch_addr = pc + 2;"), I(2), DISPATCH]


def unary_memory(op, size, mode):
    o = OPS[op]
    body = [address(mode, size), read(mode, size), NEXT_OPCODE]
    if size != "l":
        wr = WB if size == "b" else W
        return body + [o["step"]("data_in", BITS[size], True), o["merge"], FINAL_PREFETCH, SAMPLE_NEXT,
                       wr("ea_temp", "alu_result"), DISPATCH]
    return body + [o["step"]("data_in", 16, True), o["merge"], FINAL_PREFETCH, C("data_out = alu_result;"),
                   o["step"]("alu_aux", 16, False), o["hi_merge"],
                   W("ea_temp + 2", "data_out"), SAMPLE_NEXT, W("ea_temp", "alu_result"), DISPATCH]


def nbcd(mode):
    if mode == "dn":
        return [NEXT_OPCODE, bcd_sub(0, DN), STICKY_Z, FINAL_PREFETCH, SAMPLE, set_low(DN, 8),
                C("fetch_addr = pc + 2;"), I(2), DISPATCH]
    return [address(mode, "b"), read(mode, "b"), NEXT_OPCODE, bcd_sub(0, "data_in"), STICKY_Z,
            FINAL_PREFETCH, SAMPLE_NEXT, WB("ea_temp", "alu_result"), DISPATCH]


def bcd_pair(mn, mode):
    step = bcd_add if mn == "abcd" else bcd_sub
    if mode == "dn":
        return [NEXT_OPCODE, step(DX, DN), STICKY_Z, FINAL_PREFETCH, SAMPLE, set_low(DX, 8),
                C("fetch_addr = pc + 2;"), I(2), DISPATCH]
    # Ax is lowered from its value after Ay's step, so x = y takes the next lower byte.
    return [C("pc = fetch_addr;"), I(2),
            C(f"{AN} -= {an_step('b')}; fetch_addr = {AX} - {an_step('b', '(opcode >> 9) & 7')};"),
            RB(AN, then="alu_aux = data_in = bus_byte(); opcode_word = prefetch_word;"
                        f" ea_temp = fetch_addr; {AX} = fetch_addr;"),
            RB("ea_temp", then="data_in = bus_byte();"),
            step("data_in", "alu_aux"), STICKY_Z,
            C("fetch_addr = ea_temp;"), FINAL_PREFETCH, SAMPLE_NEXT, WB("ea_temp", "alu_result"), DISPATCH]


TAS_FLAGS = "alu_flags = uint16_t((sr & 0x10) | (({v}) & 0xFF ? 0 : 4) | (({v}) & 0x80 ? 8 : 0));"


def tas(mode):
    if mode == "dn":
        return [NEXT_OPCODE, SAMPLE, C("{ const uint32_t v_ = " + DN + " & 0xFF;"),
                C(f"{DN} |= op_const & 0xFFu; fetch_addr = pc + 2;"),
                C(TAS_FLAGS.format(v="v_") + " }"), KEEP_X, FINAL_PREFETCH, DISPATCH]
    # The operand read never stops the slice: read, 2 cycles and write are one cycle.
    _, _, steps, _ = ROWS[f"tas_{mode}"]
    write_label, fetch_label = (int(s) for s in steps[-2:])
    return [address(mode, "b"),
            RB("ea_temp", then="data_in = bus_byte();", stop=False), I(2),
            C(TAS_FLAGS.format(v="data_in")), KEEP_X,
            WB("ea_temp", "data_in | (op_const & 0xFFu)", label=write_label),
            ADVANCE, SAMPLE, PREFETCH(label=fetch_label), DISPATCH]


FORMS = []


def add_form(stem, body):
    state, cycles, steps, fault = ROWS[stem]
    body = list(flatten(body))
    if not stem.startswith("tas_"):  # TAS numbers its stops past the read that never stops
        check_steps(stem, body, steps)
    check_fault(stem, body, fault)
    FORMS.append(form(stem, body, state=state, cycles=[cycles], labels=labels_of(steps)))


for mn in ("negx", "clr", "neg", "not"):
    for sz in "bwl":
        for m in MODES:
            add_form(f"{mn}_{sz}_{m}", unary_dn(mn, sz) if m == "dn" else unary_memory(mn, sz, m))
for m in MODES:
    add_form(f"nbcd_{m}", nbcd(m))
    add_form(f"tas_{m}", tas(m))
for mn in ("sbcd", "abcd"):
    for m in ("dn", "predec"):
        add_form(f"{mn}_{m}_{m}", bcd_pair(mn, m))

if len(FORMS) != len(ROWS) or len(FORMS) != 116:
    raise DescriptionError(f"negbcd family: {len(FORMS)} forms described, {len(ROWS)} expected")
