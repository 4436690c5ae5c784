# SUB, SUBA, SUBI, SUBQ and SUBX: the 136 subtraction forms. Each table row
# holds the state, the cycle total, the resume labels and, for forms whose
# operand access can fault, the cycles charged when it does.
from dsl import C, I, P, R, W, RB, WB, SAMPLE, DISPATCH, PREFETCH, Bus, Idle, DescriptionError, flatten, form
from fragments import AN, AX, DN, DX

FAMILY = "sub"

FULL_MERGE = "sr = uint16_t((sr & 0xFFE0) | (alu_flags & 0x1F));"
# X N V C from the high step; Z only while both halves are zero.
HIGH_MERGE = "sr = uint16_t((sr & 0xFFE4 & (alu_flags | 0xFFFB)) | (alu_flags & 0x1B));"
PREP = "opcode_word = prefetch_word; pc = fetch_addr;"
ADV = "fetch_addr = pc + 2;"
LOAD = "prefetch_word = data_in = bus_word;"
LONG_INDEX = {"long_if": "prefetch_word & 0x800"}
MEM = ["ind", "postinc", "predec", "disp", "index", "absw", "absl"]
SRC = MEM + ["pcdisp", "pcindex"]


# ---- the ALU steps, emitted inline ----

def byte_step(d, s, borrow_x=False):
    """D - S (- X) on the low bytes into alu_result / alu_flags."""
    x = " - ((sr >> 4) & 1u)" if borrow_x else ""
    return (f"{{ const uint32_t bd = ({d}) & 0xFFu, bs = ({s}) & 0xFFu; "
            f"const uint32_t br = (bd - bs{x}) & 0xFFFFu; alu_result = uint16_t(br); "
            "alu_flags = sub_flags(bs, bd, br, 8); }")


def word_step(d, s):
    return f"alu_sub_w(uint16_t({s}), uint16_t({d}));"


def high_step(d, s):
    """Takes the borrow from alu_flags bit 0."""
    return f"alu_subc_w(uint16_t({s}), uint16_t({d}));"


def subx_word_step(d, s):
    return "alu_flags = uint16_t((sr >> 4) & 1u); " + high_step(d, s)


def step(size, d, s):
    return byte_step(d, s) if size == 1 else word_step(d, s)


def low(reg, size):
    """The low byte or word of reg replaced by alu_result."""
    keep, take = ("0xFFFFFF00u", "0xFFu") if size == 1 else ("0xFFFF0000u", "0xFFFFu")
    return f"{reg} = ({reg} & {keep}) | (alu_result & {take});"


def high(reg):
    return f"{reg} = ({reg} & 0xFFFFu) | (uint32_t(alu_result) << 16);"


def inc(size):
    """(An)+ / -(An) step: bytes through A7 move it by 2."""
    return "((opcode & 7) == 7 ? 2u : 1u)" if size == 1 else f"{size}u"


def operand_read(mode, size, then=""):
    """Word or byte read at bus_addr; PC-relative operands come from program space."""
    pc_rel = mode in ("pcdisp", "pcindex")
    if size == 1:
        return RB("bus_addr", then=then, space="program_space", kind=0x12) if pc_rel else RB("bus_addr", then=then)
    return (P if pc_rel else R)("bus_addr", then=then)


def operand_value(size):
    return "bus_byte()" if size == 1 else "bus_word"


# ---- heads: the address of the (first) operand access into bus_addr ----

EA_OF = {"disp": f"{AN} + sext16(data_in)", "index": f"index_ea({AN}, prefetch_word)",
         "pcdisp": "pc + sext16(data_in)", "pcindex": "index_ea(pc, prefetch_word)"}


def head_bw(mode, size):
    """Byte and word forms: EA in bus_addr and ea_temp; fetch_addr then holds
    the final prefetch's address. The word at entry (data_in, prefetch_word)
    is the first extension word."""
    if mode == "ind":
        return [C(f"bus_addr = ea_temp = {AN};")]
    if mode == "postinc":
        return [C(f"bus_addr = ea_temp = {AN}; {AN} += {inc(size)};")]
    if mode == "predec":
        return [C("pc = fetch_addr;"), I(2), C(f"{AN} -= {inc(size)}; bus_addr = ea_temp = {AN};")]
    if mode in EA_OF:
        kw = LONG_INDEX if "index" in mode else {}
        return [I(2) if "index" in mode else None,
                C(f"bus_addr = fetch_addr; fetch_addr = {EA_OF[mode]};"),
                P("bus_addr", then=f"{LOAD} bus_addr = ea_temp = fetch_addr; fetch_addr = pc + 4;", **kw)]
    if mode == "absw":
        return [C("bus_addr = pc = fetch_addr; fetch_addr = ea_temp = sext16(data_in);"),
                P("bus_addr", then=f"{LOAD} bus_addr = ea_temp; fetch_addr = pc + 2;")]
    return [C("bus_addr = fetch_addr; ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16); fetch_addr += 2;"),
            P("bus_addr", then="data_in = bus_word; bus_addr = pc = fetch_addr;"
              " fetch_addr = ea_temp = (ea_temp & 0xFFFF0000u) | bus_word;"),
            P("bus_addr", then=f"{LOAD} bus_addr = ea_temp; fetch_addr = pc + 2;")]


def head_l(mode):
    """Long forms: EA in bus_addr, EA + 2 in fetch_addr."""
    if mode in ("ind", "postinc"):
        return [C(f"bus_addr = {AN}; fetch_addr = bus_addr + 2;")]
    if mode == "predec":
        return [I(2), C(f"{AN} -= 4; bus_addr = {AN}; fetch_addr = bus_addr + 2;")]
    refill = P("bus_addr", then=f"{LOAD} bus_addr = fetch_addr; fetch_addr = bus_addr + 2;",
               **(LONG_INDEX if "index" in mode else {}))
    if mode in EA_OF:
        return [I(2) if "index" in mode else None,
                C(f"bus_addr = fetch_addr; fetch_addr = {EA_OF[mode]};"), refill]
    if mode == "absw":
        return [C("bus_addr = pc = fetch_addr; fetch_addr = ea_temp = sext16(data_in);"), refill]
    return [C("bus_addr = fetch_addr; ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16); fetch_addr += 2;"),
            P("bus_addr", then="data_in = bus_word; bus_addr = pc = fetch_addr;"
              " fetch_addr = ea_temp = (ea_temp & 0xFFFF0000u) | bus_word;"),
            refill]


def final_addr(mode):
    """Final prefetch address from pc once the long operand's first word is read."""
    return "pc + 4" if mode in EA_OF else "pc + 2"


# ---- tails ----

def tail_ea_dn(size):
    """SUB.B/W <ea>,Dn after its operand read: the result and the sampling
    come before the final prefetch."""
    return [C(f"data_in = {operand_value(size)}; {PREP} {step(size, DX, 'data_in')} {FULL_MERGE}"),
            SAMPLE, C(f"{low(DX, size)} {ADV}"), PREFETCH(), DISPATCH]


def tail_long_src(mode, dst, flags):
    """SUB.L <ea>,Dn and SUBA.L <ea>,An: both halves before the final
    prefetch, the high word written after it."""
    inc_an = f" {AN} += 4;" if mode == "postinc" else ""
    merge_lo, merge_hi = (FULL_MERGE, HIGH_MERGE) if flags else ("", "")
    return [operand_read(mode, 2, then=f"data_in = alu_aux = bus_word; bus_addr = fetch_addr;"
                         f" fetch_addr = {final_addr(mode)};{inc_an}"),
            operand_read(mode, 2, then="data_in = bus_word;"),
            C(f"{PREP} {word_step(dst, 'bus_word')} {merge_lo} {low(dst, 2)} "
              f"{high_step(f'{dst} >> 16', 'alu_aux')} {merge_hi}"),
            PREFETCH(), SAMPLE, C(f"{high(dst)} {ADV}"), I(2), DISPATCH]


def tail_suba_w(mode):
    return [operand_read(mode, 2, then="data_in = bus_word;"),
            C(f"{PREP} ea_temp = sext16(bus_word); {word_step(AX, 'ea_temp')} {low(AX, 2)}"),
            PREFETCH(), C(high_step(f"{AX} >> 16", "ea_temp >> 16")), I(2),
            SAMPLE, C(f"{high(AX)} {ADV}"), I(2), DISPATCH]


def tail_rmw_bw(size, src):
    """Operand read, the flags, the final prefetch, then the write."""
    write = WB if size == 1 else W
    return [operand_read("ind", size),
            C(f"{step(size, operand_value(size), src)} {FULL_MERGE} {PREP} fetch_addr = ea_temp;"),
            PREFETCH(), C("bus_addr = fetch_addr;"), SAMPLE, C(ADV),
            write("bus_addr", "alu_result"), DISPATCH]


def tail_rmw_l(mode, src_lo, src_hi, pre=""):
    """High and low reads, the low half, the final prefetch, the high half,
    the low-word write, the sampling, the high-word write."""
    inc_an = f" {AN} += 4;" if mode == "postinc" else ""
    return [R("bus_addr", then=f"alu_in = data_in = bus_word; bus_addr = ea_temp = fetch_addr;"
              f" fetch_addr = {final_addr(mode)};{inc_an}"),
            R("bus_addr", then="data_in = bus_word;"),
            C(f"{PREP} fetch_addr = ea_temp; {pre} {word_step('bus_word', src_lo)} {FULL_MERGE}"),
            PREFETCH(),
            C(f"bus_addr = fetch_addr; data_out = alu_result; fetch_addr -= 2; "
              f"{high_step('alu_in', src_hi)} {HIGH_MERGE}"),
            W("bus_addr", "data_out"),
            C("bus_addr = fetch_addr;"), SAMPLE, C(ADV),
            W("bus_addr", "alu_result"), DISPATCH]


# SUBI reads its immediate first; what follows is the SUBQ sequence one word on.
def subi_bw_prelude():
    return [C("data_temp = (data_temp & 0xFFFF0000u) | data_in; bus_addr = pc = fetch_addr; fetch_addr += 2;"),
            P("bus_addr", then=LOAD)]


def subi_l_prelude():
    return [C("data_temp = (data_temp & 0xFFFFu) | (uint32_t(data_in) << 16); bus_addr = fetch_addr;"
              " fetch_addr += 2;"),
            P("bus_addr", then="data_in = bus_word; data_temp = (data_temp & 0xFFFF0000u) | bus_word;"
              " bus_addr = pc = fetch_addr; fetch_addr += 2;"),
            P("bus_addr", then=LOAD)]


# ---- rows per source mode: state, cycles, labels, cycles at an operand fault ----

def rows(states, cycles, labels, faults=None):
    return {m: (states[i], cycles[i], labels[i], faults[i] if faults else None) for i, m in enumerate(SRC)}


def seq(top, long_label=None):
    return list(range(2, top + 1, 2)) + ([long_label] if long_label else [])


# SUB.B/W <ea>,Dn: (An) (An)+ -(An) d16(An) d8(An,Xn) abs.W abs.L d16(PC) d8(PC,Xn)
EA_DN_LABELS = [seq(4), seq(4), seq(4), seq(6), seq(6, 8), seq(6), seq(8), seq(6), seq(6, 8)]
SUB_EA_DN = {
    "b": rows(range(1093, 1102), [8, 8, 10, 12, 14, 12, 16, 12, 14], EA_DN_LABELS),
    "w": rows(range(1105, 1114), [8, 8, 10, 12, 14, 12, 16, 12, 14], EA_DN_LABELS,
              [8, 8, 10, 12, 14, 12, 16, 12, 14]),
}
LONG_SRC_LABELS = [seq(6), seq(6), seq(6), seq(8), seq(8, 10), seq(8), seq(10), seq(8), seq(8, 10)]
LONG_SRC_CYCLES = [14, 14, 16, 18, 20, 18, 22, 18, 20]
LONG_SRC_FAULTS = [8, 8, 10, 12, 14, 12, 16, 12, 14]
SUB_L_EA_DN = rows(range(1117, 1126), LONG_SRC_CYCLES, LONG_SRC_LABELS, LONG_SRC_FAULTS)
SUBA_EA_AN = {
    "w": rows(range(1129, 1138), [12, 12, 14, 16, 18, 16, 20, 16, 18], EA_DN_LABELS, LONG_SRC_FAULTS),
    "l": rows(range(1168, 1177), LONG_SRC_CYCLES, LONG_SRC_LABELS, LONG_SRC_FAULTS),
}
# Read-modify-write destinations: (An) (An)+ -(An) d16(An) d8(An,Xn) abs.W abs.L
RMW_BW_LABELS = [seq(6), seq(6), seq(6), seq(8), seq(8, 10), seq(8), seq(10)]
RMW_L_LABELS = [seq(10), seq(10), seq(10), seq(12), seq(12, 14), seq(12), seq(14)]
SUBI_BW_LABELS = [seq(8), seq(8), seq(8), seq(10), seq(10, 12), seq(10), seq(12)]
SUBI_L_LABELS = [seq(14), seq(14), seq(14), seq(16), seq(16, 18), seq(16), seq(18)]
BW_FAULTS = [8, 8, 10, 12, 14, 12, 16]


def mem_rows(states, cycles, labels, faults=None):
    return {m: (states[i], cycles[i], labels[i], faults[i] if faults else None) for i, m in enumerate(MEM)}


SUB_DN_EA = {
    "b": mem_rows(range(1141, 1148), [12, 12, 14, 16, 18, 16, 20], RMW_BW_LABELS),
    "w": mem_rows(range(1150, 1157), [12, 12, 14, 16, 18, 16, 20], RMW_BW_LABELS, BW_FAULTS),
    "l": mem_rows(range(1159, 1166), [20, 20, 22, 24, 26, 24, 28], RMW_L_LABELS, BW_FAULTS),
}
SUBI_EA = {
    "b": mem_rows(range(102, 109), [16, 16, 18, 20, 22, 20, 24], SUBI_BW_LABELS),
    "w": mem_rows(range(110, 117), [16, 16, 18, 20, 22, 20, 24], SUBI_BW_LABELS, [12, 12, 14, 16, 18, 16, 20]),
    "l": mem_rows(range(118, 125), [28, 28, 30, 32, 34, 32, 36], SUBI_L_LABELS, [16, 16, 18, 20, 22, 20, 24]),
}
SUBQ_EA = {
    "b": mem_rows(range(821, 828), [12, 12, 14, 16, 18, 16, 20], RMW_BW_LABELS),
    "w": mem_rows(range(830, 837), [12, 12, 14, 16, 18, 16, 20], RMW_BW_LABELS, BW_FAULTS),
    "l": mem_rows(range(839, 846), [20, 20, 22, 24, 26, 24, 28], RMW_L_LABELS, BW_FAULTS),
}
SIZE = {"b": 1, "w": 2, "l": 4}


# ---- family checks ----

def fault_cycles(body):
    """Cycles charged when the first data-space word access faults (or the
    operand read of a PC-relative form, the first program read after the head)."""
    total = 0
    for op in flatten(body):
        if isinstance(op, Idle):
            total += op.n
        elif isinstance(op, Bus):
            if getattr(op, "operand", False):
                return total + 8
            total += 4
    raise DescriptionError("no operand access marked")


def mark_operand(body, index):
    """Marks the index-th bus access of body as the faulting operand access."""
    bus = [op for op in flatten(body) if isinstance(op, Bus)]
    bus[index].operand = True
    return body


FORMS = []


def add(stem, body, row, operand_index=None):
    state, cycles, labels, fault = row
    if fault is not None:
        mark_operand(body, operand_index)
        got = fault_cycles(body)
        if got != fault:
            raise DescriptionError(f"{stem}: an operand fault charges {got}, the table says {fault}")
    FORMS.append(form(stem, body, state=state, cycles=[cycles], labels=labels))


def head_accesses(body):
    return sum(1 for op in flatten(body) if isinstance(op, Bus))


# Register, quick and immediate forms.
def seq_a(stem, state, size, dst, src):
    FORMS.append(form(stem, [C(f"{PREP} {step(size, dst, src)} {FULL_MERGE}"), SAMPLE,
                             C(f"{low(dst, size)} {ADV}"), PREFETCH(), DISPATCH],
                      state=state, cycles=[4], labels=[2]))


def seq_bc(stem, state, dst, src_lo, src_hi, flags, pre=""):
    """One-word long forms: low half before the prefetch, high half after."""
    merge_lo, merge_hi = (FULL_MERGE, HIGH_MERGE) if flags else ("", "")
    FORMS.append(form(stem, [C(f"{PREP} {pre} {word_step(dst, src_lo)} {merge_lo} {low(dst, 2)}"), PREFETCH(),
                             C(f"{high_step(f'{dst} >> 16', src_hi)} {merge_hi}"), I(2),
                             SAMPLE, C(f"{high(dst)} {ADV}"), I(2), DISPATCH],
                      state=state, cycles=[8], labels=[2]))


def imm_fetch():
    return [C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in; fetch_addr = pc + 2;"),
            P("pc", then=LOAD)]


seq_a("sub_b_dn_dn", 1092, 1, DX, DN)
seq_a("sub_w_dn_dn", 1103, 2, DX, DN)
seq_a("sub_w_an_dn", 1104, 2, DX, AN)
seq_a("subq_b_quick_dn", 820, 1, DN, "op_const")
seq_a("subq_w_quick_dn", 828, 2, DN, "op_const")
seq_bc("sub_l_dn_dn", 1115, DX, DN, f"{DN} >> 16", True)
seq_bc("sub_l_an_dn", 1116, DX, AN, f"{AN} >> 16", True)
seq_bc("subq_l_quick_dn", 837, DN, "data_temp", "data_temp >> 16", True, pre="data_temp = op_const;")
for m, st, src in (("dn", 1127, DN), ("an", 1128, AN)):
    seq_bc(f"suba_w_{m}_an", st, AX, "ea_temp", "ea_temp >> 16", False, pre=f"ea_temp = sext16({src});")
seq_bc("suba_l_dn_an", 1166, AX, DN, f"{DN} >> 16", False)
seq_bc("suba_l_an_an", 1167, AX, AN, f"{AN} >> 16", False)
for sz, st in (("w", 829), ("l", 838)):
    seq_bc(f"subq_{sz}_quick_an", st, AN, "data_temp", "data_temp >> 16", False, pre="data_temp = op_const;")
for stem, st, size, dst in (("sub_b_imm_dn", 1102, 1, DX), ("sub_w_imm_dn", 1114, 2, DX),
                            ("subi_b_imm_dn", 101, 1, DN), ("subi_w_imm_dn", 109, 2, DN)):
    FORMS.append(form(stem, [imm_fetch(), C(f"{PREP} {step(size, dst, 'data_temp')} {FULL_MERGE}"), SAMPLE,
                             C(f"{low(dst, size)} {ADV}"), PREFETCH(), DISPATCH],
                      state=st, cycles=[8], labels=[2, 4]))
FORMS.append(form("suba_w_imm_an", [imm_fetch(), C(f"{PREP} ea_temp = sext16(data_temp); "
                                                 f"{word_step(AX, 'ea_temp')} {low(AX, 2)}"),
                                    PREFETCH(), C(high_step(f"{AX} >> 16", "ea_temp >> 16")), I(2),
                                    SAMPLE, C(f"{high(AX)} {ADV}"), I(2), DISPATCH],
                  state=1138, cycles=[12], labels=[2, 4]))
def long_imm():
    return [C("data_temp = (data_temp & 0xFFFFu) | (uint32_t(data_in) << 16); fetch_addr += 2;"),
            P("fetch_addr - 2", then="data_in = bus_word;"),
            C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in; fetch_addr = pc + 2;"),
            P("pc", then=LOAD)]


for stem, st, dst, flags in (("sub_l_imm_dn", 1126, DX, True), ("subi_l_imm_dn", 117, DN, True),
                             ("suba_l_imm_an", 1177, AX, False)):
    merge_lo, merge_hi = (FULL_MERGE, HIGH_MERGE) if flags else ("", "")
    FORMS.append(form(stem, [long_imm(), C(f"{PREP} {word_step(dst, 'data_temp')} {merge_lo} {low(dst, 2)}"),
                             PREFETCH(), C(f"{high_step(f'{dst} >> 16', 'data_temp >> 16')} {merge_hi}"), I(2),
                             SAMPLE, C(f"{high(dst)} {ADV}"), I(2), DISPATCH],
                      state=st, cycles=[16], labels=[2, 4, 6]))

# Memory sources to a data or address register.
for sz in ("b", "w"):
    for m, row in SUB_EA_DN[sz].items():
        h = head_bw(m, SIZE[sz])
        add(f"sub_{sz}_{m}_dn", [h, operand_read(m, SIZE[sz]), tail_ea_dn(SIZE[sz])], row, head_accesses(h))
for m, row in SUB_L_EA_DN.items():
    h = head_l(m)
    add(f"sub_l_{m}_dn", [h, tail_long_src(m, DX, True)], row, head_accesses(h))
for m, row in SUBA_EA_AN["w"].items():
    h = head_bw(m, 2)
    add(f"suba_w_{m}_an", [h, tail_suba_w(m)], row, head_accesses(h))
for m, row in SUBA_EA_AN["l"].items():
    h = head_l(m)
    add(f"suba_l_{m}_an", [h, tail_long_src(m, AX, False)], row, head_accesses(h))

# Memory destinations.
for sz in ("b", "w", "l"):
    for m in MEM:
        if sz == "l":
            h = head_l(m)
            body = [h, tail_rmw_l(m, DX, f"{DX} >> 16")]
            qbody = [head_l(m), tail_rmw_l(m, "data_temp", "data_temp >> 16", pre="data_temp = op_const;")]
            ih = [subi_l_prelude(), head_l(m)]
            ibody = [ih, tail_rmw_l(m, "data_temp", "data_temp >> 16")]
        else:
            h = head_bw(m, SIZE[sz])
            body = [h, tail_rmw_bw(SIZE[sz], DX)]
            qbody = [head_bw(m, SIZE[sz]), tail_rmw_bw(SIZE[sz], "op_const")]
            ih = [subi_bw_prelude(), head_bw(m, SIZE[sz])]
            ibody = [ih, tail_rmw_bw(SIZE[sz], "data_temp")]
        n = head_accesses(h)
        add(f"sub_{sz}_dn_{m}", body, SUB_DN_EA[sz][m], n)
        add(f"subq_{sz}_quick_{m}", qbody, SUBQ_EA[sz][m], n)
        add(f"subi_{sz}_imm_{m}", ibody, SUBI_EA[sz][m], head_accesses(ih))

# SUBX: X is the borrow in; Z only ever cleared.
for sz, st in (("b", 1139), ("w", 1148)):
    size = SIZE[sz]
    s = byte_step(DX, DN, True) if size == 1 else subx_word_step(DX, DN)
    FORMS.append(form(f"subx_{sz}_dn_dn", [C(f"{PREP} {s} {HIGH_MERGE}"), SAMPLE,
                                           C(f"{low(DX, size)} {ADV}"), PREFETCH(), DISPATCH],
                      state=st, cycles=[4], labels=[2]))
FORMS.append(form("subx_l_dn_dn", [C(f"{PREP} {subx_word_step(DX, DN)} {HIGH_MERGE} {low(DX, 2)}"), PREFETCH(),
                                   C(f"{high_step(f'{DX} >> 16', f'{DN} >> 16')} {HIGH_MERGE}"), I(2),
                                   SAMPLE, C(f"{high(DX)} {ADV}"), I(2), DISPATCH],
                  state=1157, cycles=[8], labels=[2]))


def xdec(size, field):
    return f"((((opcode >> {field}) & 7) == 7) ? 2u : 1u)" if size == 1 else "2u"


for sz, st in (("b", 1140), ("w", 1149)):
    size = SIZE[sz]
    rd, wr = (RB, WB) if size == 1 else (R, W)
    val = operand_value(size)
    s = byte_step("data_in", "alu_aux", True) if size == 1 else subx_word_step("data_in", "alu_aux")
    body = [C("pc = fetch_addr;"), I(2),
            C(f"{AN} -= {xdec(size, 0)}; bus_addr = {AN}; fetch_addr = {AX} - {xdec(size, 9)};"),
            rd("bus_addr", then=f"data_in = alu_aux = {val}; bus_addr = ea_temp = fetch_addr;"
               f" opcode_word = prefetch_word; {AX} = fetch_addr;"),
            rd("bus_addr", then=f"data_in = {val}; fetch_addr = ea_temp;"),
            C(f"{s} {HIGH_MERGE}"),
            PREFETCH(), C("bus_addr = fetch_addr;"), SAMPLE, C(ADV),
            wr("bus_addr", "alu_result"), DISPATCH]
    FORMS.append(form(f"subx_{sz}_predec_predec", body, state=st, cycles=[18], labels=[2, 4, 6, 8]))

# The long memory form reads and writes each operand low word first.
FORMS.append(form("subx_l_predec_predec", [
    C("pc = fetch_addr;"), I(2),
    C(f"bus_addr = {AN} - 2; fetch_addr = {AN} - 4;"),
    R("bus_addr", then=f"data_in = alu_result = bus_word; bus_addr = fetch_addr; {AN} = fetch_addr;"
      f" fetch_addr = {AX} - 2;"),
    R("bus_addr", then=f"data_in = alu_aux = bus_word; bus_addr = fetch_addr; fetch_addr = {AX} - 4;"),
    R("bus_addr", then=f"data_in = bus_word; bus_addr = ea_temp = fetch_addr; {AX} = fetch_addr;"
      f" fetch_addr = ea_temp + 2; {subx_word_step('data_in', 'alu_result')} {HIGH_MERGE}"),
    R("bus_addr", then="data_in = bus_word; bus_addr = fetch_addr; opcode_word = prefetch_word;"
      " data_out = alu_result;"),
    W("bus_addr", "data_out"),
    C(f"fetch_addr = ea_temp; {high_step('data_in', 'alu_aux')} {HIGH_MERGE}"),
    PREFETCH(), C("bus_addr = fetch_addr;"), SAMPLE, C(ADV),
    W("bus_addr", "alu_result"), DISPATCH,
], state=1158, cycles=[30], labels=list(range(2, 15, 2))))
