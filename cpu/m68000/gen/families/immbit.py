# ORI, ANDI and EORI (to a data register, memory, CCR and SR) and the bit
# operations BTST, BCHG, BCLR and BSET: the logic step with its flag merges,
# the bit test and change, and their placement around the prefetch and write.
from dsl import C, I, P, W, WB, IF, ADVANCE, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, DescriptionError, flatten, form
# The immediate fetch, address formation, operand read and tail pieces are the
# same as ADDI's; only the ALU step differs.
from fragments import (DN, MEMORY, KEEP_Z, REPLACE, address, check_fault, final_prefetch, imm_fetch, next_opcode,
                       operand_ea, read, read_operand, sample_next, set_high, set_low)

FAMILY = "immbit"

BTST_MODES = MEMORY + ["pcdisp", "pcindex"]
OPS = {"ori": "|", "andi": "&", "eori": "^"}
DR = "regs[(opcode >> 9) & 7]"   # bit-number register of the dynamic forms

# Expected values: stem prefix -> state of each destination, and the cycles.
LOGIC_STATES = {"ori": 10, "andi": 75, "eori": 183}   # dn of .B; memory modes follow
LOGIC_CYCLES = {
    "b": {"dn": 8, "ind": 16, "postinc": 16, "predec": 18, "disp": 20, "index": 22, "absw": 20, "absl": 24},
    "w": {"dn": 8, "ind": 16, "postinc": 16, "predec": 18, "disp": 20, "index": 22, "absw": 20, "absl": 24},
    "l": {"dn": 16, "ind": 28, "postinc": 28, "predec": 30, "disp": 32, "index": 34, "absw": 32, "absl": 36},
}
# Word and long memory forms with an odd operand address: cycles up to the
# address-error state and the pc then left (offset from the opcode).
LOGIC_FAULTS = {
    "w": {"ind": (12, 4), "postinc": (12, 4), "predec": (14, 6), "disp": (16, 4), "index": (18, 4),
          "absw": (16, 6), "absl": (20, 8)},
    "l": {"ind": (16, 6), "postinc": (16, 6), "predec": (18, 6), "disp": (20, 6), "index": (22, 6),
          "absw": (20, 8), "absl": (24, 10)},
}
CCR_STATES = {"ori": (18, 27), "andi": (83, 92), "eori": (191, 200)}  # ccr, sr: 20 cycles
BIT_STATES = {  # dn_dn, imm_dn, first dynamic memory state, first static memory state
    "btst": (36, 149, 38, 150), "bchg": (48, 159, 50, 160),
    "bclr": (57, 167, 59, 168), "bset": (66, 175, 68, 176),
}
BIT_REG_CYCLES = {"btst": [6], "bchg": [6, 8], "bclr": [8, 10], "bset": [6, 8]}
BIT_MEM_CYCLES = {"ind": 12, "postinc": 12, "predec": 14, "disp": 16, "index": 18, "absw": 16, "absl": 20}
BTST_MEM_CYCLES = {"ind": 8, "postinc": 8, "predec": 10, "disp": 12, "index": 14, "absw": 12, "absl": 16,
                   "pcdisp": 12, "pcindex": 14}
ACCESSES = {"dn": 0, "ind": 0, "postinc": 0, "predec": 0, "disp": 1, "index": 1, "absw": 1, "absl": 2,
            "pcdisp": 1, "pcindex": 1}
LONG = ("index", "pcindex")


def labels(n, mode):
    out = list(range(2, 2 * n + 2, 2))
    return out + [2 * n + 2] if mode in LONG else out


# ---- the logic step ----

def logic_step(op, dst, src, bits, and_byte=False):
    """dst OP src into alu_result and alu_flags (X from sr, N, Z; V = C = 0).
    ANDI.B keeps the 16-bit AND in alu_result; the flags use the low byte."""
    m, top = (1 << bits) - 1, 1 << (bits - 1)
    wide = 0xFFFF if and_byte else m
    return C(f"{{\n    const uint32_t r_ = (uint32_t({dst}) {op} uint32_t({src})) & {wide:#x}u;\n"
             f"    alu_result = uint16_t(r_);\n"
             f"    alu_flags = uint16_t((sr & 0x10) | ((r_ & {top:#x}u) ? 8 : 0) | ((r_ & {m:#x}u) ? 0 : 4));\n}}")


def logic_dn(mn, size):
    op = OPS[mn]
    if size != "l":
        bits = 8 if size == "b" else 16
        return [imm_fetch(size), next_opcode(), logic_step(op, DN, "data_temp", bits, mn == "andi" and size == "b"),
                REPLACE, sample_next(), set_low(DN, bits), final_prefetch(), DISPATCH]
    return [imm_fetch(size), next_opcode(), logic_step(op, DN, "data_temp", 16), REPLACE, set_low(DN, 16),
            final_prefetch(), logic_step(op, f"({DN} >> 16)", "(data_temp >> 16)", 16), KEEP_Z,
            I(2), sample_next(), set_high(DN), I(2), DISPATCH]


def logic_memory(mn, size, mode):
    op = OPS[mn]
    head = [imm_fetch(size), address(mode, size), read(mode, size)]
    if size != "l":
        wr = WB if size == "b" else W
        bits = 8 if size == "b" else 16
        return [head, next_opcode(), logic_step(op, "data_in", "data_temp", bits, mn == "andi" and size == "b"),
                REPLACE, final_prefetch(), sample_next(), wr("ea_temp", "alu_result"), DISPATCH]
    return [head, next_opcode(), logic_step(op, "data_in", "data_temp", 16), REPLACE, final_prefetch(),
            C("data_out = alu_result;"),
            logic_step(op, "alu_in", "(data_temp >> 16)", 16), KEEP_Z,
            W("ea_temp + 2", "data_out"), sample_next(), W("ea_temp", "alu_result"), DISPATCH]


IMM_START = C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in;")
REREAD = [P("pc", then="prefetch_word = data_in = opcode_word = bus_word; pc += 2; fetch_addr = pc + 2;"),
          SAMPLE, PREFETCH(), DISPATCH]


def logic_ccr(mn):
    op = OPS[mn]
    wide = "0xFFFFu" if mn == "andi" else "0xFFu"
    return [IMM_START, P("fetch_addr", then="prefetch_word = data_in = bus_word;"),
            C(f"alu_result = uint16_t(((sr & 0xFFu) {op} data_temp) & {wide});"
              " sr = alu_flags = uint16_t((sr & 0xA700) | (alu_result & 0x1F));"),
            I(8), C("ext_word = op_const = bus_word; fetch_addr = pc + 2;"), REREAD]


def logic_sr(mn):
    op = OPS[mn]
    return [IMM_START, P("fetch_addr", then="prefetch_word = data_in = bus_word;"),
            C(f"alu_result = uint16_t(sr {op} data_temp); fetch_addr = pc;"), I(6),
            C("sr = alu_flags = uint16_t(alu_result & 0xA71F); select_stack(); update_irq();"), I(2),
            C("ext_word = op_const = bus_word; fetch_addr = pc + 2;"), REREAD]


# ---- bit operations ----

MASK16 = "uint16_t(1u << (bit_temp & 15))"
MASK8 = "uint16_t(1u << (bit_temp & 7))"
CHANGE = {"bchg": "({v}) ^ {m}", "bclr": "({v}) & ~{m}", "bset": "({v}) | {m}"}


def test_flags(t_expr, top):
    """alu_result = t; Z in sr from t; N only in alu_flags."""
    return C(f"alu_result = uint16_t({t_expr});"
             f" alu_flags = uint16_t((sr & 0x10) | ((alu_result & {top:#x}) ? 8 : 0) | (alu_result ? 0 : 4));"
             " sr = uint16_t((sr & ~4u) | (alu_flags & 4));")


def bit_register(mn, static):
    """On a data register: bit number modulo 32; bit 4 picks the half."""
    src = "data_temp" if static else DR
    setup = C(f"bit_temp = uint8_t({src}); ea_temp = {src}; loop_flag = {src} & 0x10;"
              f" alu_aux = uint16_t({DN});" +
              {"btst": "", "bchg": f" alu_result = uint16_t({MASK16} ^ alu_aux);"}.get(
                  mn, f" alu_result = uint16_t({MASK16} | alu_aux);"))
    head = [IMM_START, P("fetch_addr", then="prefetch_word = data_in = bus_word; fetch_addr += 2;")] if static else []
    if mn == "btst":
        hi = [SAMPLE, test_flags(f"({DN} >> 16) & {MASK16}", 0x8000)]
        lo = [SAMPLE, test_flags(f"alu_aux & {MASK16}", 0x8000)]
    else:
        new_hi = CHANGE[mn].format(v="alu_aux", m=MASK16)
        hi = [C(f"alu_aux = uint16_t({DN} >> 16);"), I(4 if mn == "bclr" else 2), SAMPLE,
              C(f"{DN} = ({DN} & 0xFFFFu) | (uint32_t(uint16_t({new_hi})) << 16);"),
              test_flags(f"alu_aux & {MASK16}", 0x8000)]
        low = "alu_result ^ " + MASK16 if mn == "bclr" else "alu_result"
        lo = ([I(2)] if mn == "bclr" else []) + [
            SAMPLE, C(f"{DN} = ({DN} & 0xFFFF0000u) | uint16_t({low});"),
            test_flags(f"alu_aux & {MASK16}", 0x8000)]
    return [head, ADVANCE, setup, PREFETCH(), IF("loop_flag", hi, lo), I(2), DISPATCH]


def bit_number(static):
    """Bit number and, for the static forms, the bit-number word fetch before the address."""
    if static:
        return [IMM_START, P("fetch_addr", then="prefetch_word = data_in = bus_word; fetch_addr += 2;")], \
            C("bit_temp = uint8_t(data_temp);")
    return [], C(f"bit_temp = uint8_t({DR});")


def btst_memory(mode, static):
    head, load = bit_number(static)
    return [head, load, operand_ea(mode, size=1), read_operand(mode, size=1),
            C("data_in = bus_byte();"), test_flags(f"data_in & {MASK8}", 0x80), BOUNDARY()]


def btst_imm():
    return [IMM_START, P("fetch_addr", then="prefetch_word = data_in = bus_word; fetch_addr += 2;"),
            ADVANCE, C(f"bit_temp = uint8_t({DR}); data_temp = (data_temp & 0xFFFFu) | (data_temp << 16);"),
            PREFETCH(), SAMPLE, test_flags(f"data_temp & {MASK8}", 0x80), I(2), DISPATCH]


def bit_memory(mn, mode, static):
    head, load = bit_number(static)
    new = CHANGE[mn].format(v="data_in", m=MASK8)
    return [head, load, operand_ea(mode, size=1), read_operand(mode, size=1),
            C("data_in = bus_byte();"), next_opcode(),
            C(f"alu_in = uint16_t(({new}) & 0xFF);"), test_flags(f"data_in & {MASK8}", 0x80),
            final_prefetch(), sample_next(), WB("ea_temp", "alu_in"), DISPATCH]


# ---- the forms ----

FORMS = []


def add_form(stem, body, state, cycles, lab, **kw):
    FORMS.append(form(stem, list(flatten(body)), state=state, cycles=cycles, labels=lab, **kw))


# (accesses of the immediate start, before the address words) per size
IMM_READS = {"b": 1, "w": 1, "l": 2}
for mn, base in LOGIC_STATES.items():
    for k, sz in enumerate("bwl"):
        for j, m in enumerate(["dn"] + MEMORY):
            n = IMM_READS[sz] + 1 + ({"dn": 0}.get(m, ACCESSES[m] + (2 if sz != "l" else 4)))
            body = logic_dn(mn, sz) if m == "dn" else list(flatten(logic_memory(mn, sz, m)))
            check_fault(f"{mn}_{sz}_imm_{m}", body, LOGIC_FAULTS.get(sz, {}).get(m))
            add_form(f"{mn}_{sz}_imm_{m}", body, base + 9 * k + j, [LOGIC_CYCLES[sz][m]], labels(n, m))
    ccr, sr = CCR_STATES[mn]
    add_form(f"{mn}_b_imm_ccr", logic_ccr(mn), ccr, [20], [2, 4, 6])
    add_form(f"{mn}_w_imm_sr", logic_sr(mn), sr, [20], [2, 4, 6], privileged=True)

for mn, (dd, sd, dm, sm) in BIT_STATES.items():
    add_form(f"{mn}_dn_dn", bit_register(mn, False), dd, BIT_REG_CYCLES[mn], [2])
    add_form(f"{mn}_imm_dn", bit_register(mn, True), sd, [c + 4 for c in BIT_REG_CYCLES[mn]], [2, 4])
    modes = BTST_MODES if mn == "btst" else MEMORY
    for j, m in enumerate(modes):
        n = ACCESSES[m] + (2 if mn == "btst" else 3)
        if mn == "btst":
            dyn, sta, cyc = btst_memory(m, False), btst_memory(m, True), BTST_MEM_CYCLES[m]
        else:
            dyn, sta, cyc = bit_memory(mn, m, False), bit_memory(mn, m, True), BIT_MEM_CYCLES[m]
        add_form(f"{mn}_dn_{m}", dyn, dm + j, [cyc], labels(n, m))
        add_form(f"{mn}_imm_{m}", sta, sm + j, [cyc + 4], labels(n + 1, m))
    if mn == "btst":
        add_form("btst_dn_imm", btst_imm(), 47, [10], [2, 4])

if len(FORMS) != 147:
    raise DescriptionError(f"immbit family: {len(FORMS)} forms described, 147 expected")
