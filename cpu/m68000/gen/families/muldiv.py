# MULU, MULS, DIVU and DIVS: the word source by mode, the multiply with its
# split boundary, and the divides with their three endings (completed,
# overflow, divide-by-zero trap through vector 20).
from dsl import C, I, P, R, W, DYN, IF, SAMPLE, DISPATCH, form
from fragments import operand_ea, read_operand

FAMILY = "muldiv"
MODES = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl", "pcdisp", "pcindex", "imm"]
# Operand-phase bus cycles and their cost in cycles.
ACCESSES = {"dn": 0, "ind": 1, "postinc": 1, "predec": 1, "disp": 2, "index": 2, "absw": 2,
            "absl": 3, "pcdisp": 2, "pcindex": 2, "imm": 1}
COST = {"dn": 0, "ind": 4, "postinc": 4, "predec": 6, "disp": 8, "index": 10, "absw": 8,
        "absl": 12, "pcdisp": 8, "pcindex": 10, "imm": 4}
LONG = ("index", "pcindex")
FIRST_STATE = {"divu": 1047, "divs": 1081, "mulu": 1297, "muls": 1334}

DST = "regs[(opcode >> 9) & 7]"
TAKE_FLAGS = "sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));"
FILL = "prefetch_word = data_in = bus_word;"


def source(mode):
    """The 16-bit source: its reads, leaving fetch_addr at the final prefetch,
    the next opcode in prefetch_word and pc as each mode leaves it. Returns
    the ops and the C++ expression of the word."""
    if mode == "dn":
        return [], "uint16_t(regs[opcode & 7])"
    if mode == "imm":
        return [C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in; fetch_addr += 2;"),
                P("pc", then=FILL)], "uint16_t(data_temp)"
    if mode == "absl":
        ops = [C("ea_temp = uint32_t(data_in) << 16; fetch_addr += 2;"),
               P("fetch_addr - 2", then="data_in = bus_word; pc = fetch_addr; ea_temp |= bus_word;"),
               P("pc", then=FILL + " fetch_addr = pc + 2;")]
    else:
        ops = [C("pc = fetch_addr;")] if mode in ("predec", "absw") else []
        ops += operand_ea(mode)
    return ops + read_operand(mode) + [C("data_in = bus_word;")], "data_in"


def count_into_loop_flag(value, scale="1", plus="0"):
    """loop_flag = scale * (one bits of value) + plus, for the run-time time."""
    return C(f"loop_flag = {scale} * uint32_t(std::popcount(uint32_t({value}))) + ({plus});")


def labels(op, mode):
    m = ACCESSES[mode]
    top = 2 * m + (2 if op.startswith("mul") else 18)
    out = list(range(2, top + 2, 2))
    if mode in LONG:
        out.append(8 if op.startswith("mul") else 24)
    return out


# ---- multiply ----

def multiply(op, mode):
    ops, s = source(mode)
    steps = "alu_in" if op == "mulu" else "(alu_in ^ (alu_in << 1)) & 0xFFFF"
    product = ("uint32_t(alu_aux) * alu_in" if op == "mulu"
               else "uint32_t(int32_t(int16_t(alu_aux)) * int16_t(alu_in))")
    return ops + [
        # The set-up; the final prefetch comes before the product is built.
        C(f"opcode_word = prefetch_word; alu_aux = uint16_t({DST}); alu_in = {s}; ea_temp = fetch_addr;"
          " fetch_addr = sext16(op_const); alu_flags = uint16_t((sr & 0x10) | 4); alu_result = 0;"
          f" sr = uint16_t((sr & 0xFFF0) | 4); loop_flag = alu_in & 1; {DST} &= 0xFFFF0000u;"),
        P("ea_temp", then=FILL),
        # 16 shifts, one add or subtract per multiplier step, 2 after decode.
        count_into_loop_flag(steps, "2"),
        I(34), DYN("loop_flag"),
        C(f"{{ const uint32_t p = {product};"
          " alu_result = uint16_t(p >> 16); alu_in = uint16_t(p); loop_flag = 0;"
          f" pc = ea_temp; {DST} = p; fetch_addr = ea_temp + 2;"
          " alu_flags = uint16_t((sr & 0x10) | (alu_result == 0 ? 4 : (alu_result & 0x8000) >> 12));"
          " sr = uint16_t((sr & 0xFFF0) | (p == 0 ? 4 : 0) | ((p >> 28) & 8)); }"),
        SAMPLE,
        DISPATCH,
    ]


# ---- divide: the shared endings ----

def zero_divide_trap(m):
    """The inline exception entry of vector 20; the frame holds the address
    of the next instruction (fetch_addr - 2 while fetch_addr is I + L + 2)."""
    b = 2 * m + 6
    return [
        I(4),
        C("op_const = sr; fetch_addr -= 2; sr = uint16_t((sr | 0x2000) & 0x7FFF); select_stack();"
          " update_irq(); pc = fetch_addr; alu_result = op_const;"),
        W("regs[16] - 2", "pc", label=b, then="regs[16] -= 6; op_const = 20;"),
        W("regs[16]", "alu_result", label=b + 2, then="alu_result = uint16_t(pc >> 16); ea_temp = 20;"),
        W("regs[16] + 2", "alu_result", label=b + 4, then="pc = ea_temp; fetch_addr = 22;"),
        R("pc", label=b + 6, then="data_in = bus_word; ea_temp = uint32_t(bus_word) << 16; fetch_addr = 24;"),
        R("pc + 2", label=b + 8, then="data_in = bus_word; ea_temp |= bus_word; fetch_addr = ea_temp + 2;"),
        P("ea_temp", label=b + 10, then="prefetch_word = bus_word;"),
        I(2),
        C("opcode_word = bus_word; pc = fetch_addr; fetch_addr += 2;"),
        SAMPLE,
        P("pc", label=b + 12, then=FILL),
        DISPATCH,
    ]


def overflow_exit(m):
    return [
        C("alu_flags = 0x0A; alu_result = 0; sr = uint16_t((sr & 0xFFF0) | 0x0A);"
          " opcode_word = prefetch_word; fetch_addr = pc + 2;"),
        SAMPLE,
        P("pc", label=2 * m + 2, then=FILL),
        DISPATCH,
    ]


def normal_exit(m):
    """Dn and the flags of the quotient (low half of ea_temp) are written
    before the final prefetch."""
    return [
        C(f"opcode_word = prefetch_word; fetch_addr = pc + 2; {DST} = ea_temp;"
          " alu_aux = 0; alu_sub_w(0, uint16_t(ea_temp)); " + TAKE_FLAGS),
        SAMPLE,
        P("pc", label=2 * m + 4, then=FILL),
        DISPATCH,
    ]


# ---- DIVU ----

# The 16 quotient steps of the restoring division, with the time each of
# the first 15 adds to its cheapest 4 cycles: 0 when the shift moved a 1
# out of R, 2 for a quotient bit 1 otherwise, 4 for a quotient bit 0. R stays
# below the divisor, so with a divisor up to 0x8000 no 1 is ever shifted out
# and the time follows from the quotient alone.
DIVU_STEPS = (
    "{ const uint32_t d = " + DST + "; uint32_t q, r, extra = 0;"
    " if (alu_aux <= 0x8000) {"
    " q = d / alu_aux; r = d % alu_aux; extra = 60 - 2 * uint32_t(std::popcount(q & 0xFFFEu)); } else {"
    " r = d >> 16; q = d & 0xFFFF;"
    " for (int i = 0; i < 16; ++i) {"
    " const uint32_t out = (r >> 15) & 1; r = ((r << 1) | (q >> 15)) & 0x1FFFF; q = (q << 1) & 0xFFFF;"
    " const uint32_t one = r >= alu_aux; r -= alu_aux & (0u - one); q |= one;"
    " if (i < 15) extra += (out ^ 1) * (4 - 2 * one); } }"
    " ea_temp = (r << 16) | q; alu_in = uint16_t(q); loop_flag = extra; }"
)


def divu(mode):
    ops, s = source(mode)
    m = ACCESSES[mode]
    return ops + [
        C(f"alu_aux = {s}; alu_in = uint16_t({DST}); pc = fetch_addr;"
          f" alu_sub_w(alu_aux, uint16_t({DST} >> 16)); " + TAKE_FLAGS),
        I(4),
        IF("alu_aux == 0", zero_divide_trap(m), [
            C(f"loop_flag = alu_flags & 1; fetch_addr = op_const + 1; alu_and_w(uint16_t({DST} >> 16), 0xFFFF); "
              + TAKE_FLAGS),
            I(2),
            IF("!loop_flag", overflow_exit(m), [
                C(DIVU_STEPS),
                I(66), DYN("loop_flag"),
                normal_exit(m),
            ]),
        ]),
    ]


# ---- DIVS ----

def divs(mode):
    ops, s = source(mode)
    m = ACCESSES[mode]
    u = DST
    return ops + [
        # |S| into alu_aux; S itself waits in the high half of ea_temp.
        C(f"alu_aux = {s}; alu_in = uint16_t({u}); pc = fetch_addr;"
          " ea_temp = (uint32_t(alu_aux) << 16) | (ea_temp & 0xFFFF);"
          " loop_flag = alu_aux == 0 ? 2 : (alu_aux >> 15); alu_sub_w(alu_aux, 0); " + TAKE_FLAGS),
        I(4),
        IF("loop_flag == 2", zero_divide_trap(m), [
            C(f"if (loop_flag) {{ alu_aux = alu_result; }}\nfetch_addr = op_const + 1; loop_flag = {u} >> 31;"),
            I(4),
            IF("loop_flag", [I(4)], [I(2)]),
            # loop_flag: 1 when the quotient does not fit (early: the high
            # word of |U| is not below |S|).
            C(f"{{ const uint32_t au = ({u} >> 31) ? 0u - {u} : {u};"
              " loop_flag = (au >> 16) >= alu_aux; alu_in = uint16_t(au); }"),
            I(2),
            IF("!loop_flag", [
                C(f"{{ const uint32_t au = ({u} >> 31) ? 0u - {u} : {u};"
                  " alu_in = uint16_t(au / alu_aux); alu_result = uint16_t(au % alu_aux); }"),
                # 2 per 0 among quotient bits 15-1, and the sign cases.
                I(104),
                count_into_loop_flag("~alu_in & 0xFFFEu", "2", f"(ea_temp >> 31) ? 2 : ({u} >> 31) ? 4 : 0"),
                DYN("loop_flag"),
                C(f"{{ const bool neg_s = ea_temp >> 31, neg_u = {u} >> 31;"
                  " const uint16_t q = neg_s != neg_u ? uint16_t(0 - alu_in) : alu_in;"
                  " const uint16_t r = neg_u ? uint16_t(0 - alu_result) : alu_result;"
                  " loop_flag = alu_in > (neg_s != neg_u ? 0x8000 : 0x7FFF);"
                  " alu_aux = alu_in; ea_temp = (uint32_t(r) << 16) | q; }"),
            ]),
            IF("loop_flag", overflow_exit(m), normal_exit(m)),
        ]),
    ]


FORMS = []
for op in ("mulu", "muls", "divu", "divs"):
    for i, mode in enumerate(MODES):
        e = COST[mode]
        if op.startswith("mul"):
            ops, cycles = multiply(op, mode), [38 + e, 70 + e]
        elif op == "divu":
            ops, cycles = divu(mode), [76 + e, 136 + e, 10 + e, 38 + e]
        else:
            ops, cycles = divs(mode), [120 + e, 156 + e, 16 + e, 18 + e, 38 + e]
        FORMS.append(form(f"{op}_{mode}_dn", ops, state=FIRST_STATE[op] + i, cycles=cycles,
                          labels=labels(op, mode), dynamic=True))
