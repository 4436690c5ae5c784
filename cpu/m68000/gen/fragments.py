# Shared fragments for the family descriptions: register names, addressing
# modes, the operand fetch and instruction tails of the arithmetic and logic
# families, the checks against their expected rows, the move helpers and the
# byte-move and register-list pieces.
from dsl import Bus, C, I, P, R, RB, W, SAMPLE, PREFETCH, DescriptionError, If, Idle, flatten, form

AN = "an(opcode)"           # address register of bits 0-2 (7 = the active A7)
AX = "an(opcode >> 9)"      # address register of bits 9-11
DN = "regs[opcode & 7]"     # data register of bits 0-2
DX = "regs[(opcode >> 9) & 7]"  # data register of bits 9-11
SP = "regs[sp_index]"       # the active A7

MEMORY = ["ind", "postinc", "predec", "disp", "index", "absw", "absl"]

REFILL = "prefetch_word = data_in = bus_word; fetch_addr += 2;"


def control_target(mode, dst="ea_temp"):
    """JMP/JSR/LEA-style target of a control mode into dst, with the mode's
    internal time and extension reads; prefetch_word still holds the first
    extension word afterwards (absl reads its low word from fetch_addr)."""
    return {
        "ind": [C(f"{dst} = {AN};")],
        "disp": [C(f"{dst} = {AN} + sext16(prefetch_word);"), I(2)],
        "index": [C(f"{dst} = index_ea({AN}, prefetch_word);"), I(6)],
        "absw": [C(f"{dst} = sext16(prefetch_word);"), I(2)],
        "absl": [P("fetch_addr", then=f"{dst} = (uint32_t(prefetch_word) << 16) | bus_word;")],
        "pcdisp": [C(f"{dst} = pc + sext16(prefetch_word);"), I(2)],
        "pcindex": [C(f"{dst} = index_ea(pc, prefetch_word);"), I(6)],
    }[mode]


def step_of(size):
    """An increment for (An)+ and -(An): bytes step A7 by 2 to keep it even."""
    return "((opcode & 7) == 7 ? 2 : 1)" if size == 1 else str(size)


def operand_ea(mode, size=2, imm_to="data_temp"):
    """Effective address of a word operand into ea_temp (the immediate into
    imm_to), refilling the prefetch: afterwards prefetch_word holds the next
    opcode and fetch_addr the address after it. An index form's first read
    takes the long-index label when the extension word's bit 11 is set."""
    return {
        "dn": [],
        "ind": [C(f"ea_temp = {AN};")],
        "postinc": [C(f"ea_temp = {AN}; {AN} += {step_of(size)};")],
        "predec": [I(2), C(f"{AN} -= {step_of(size)}; ea_temp = {AN};")],
        "disp": [C(f"ea_temp = {AN} + sext16(prefetch_word);"), P("fetch_addr", then=REFILL)],
        "index": [I(2), C(f"ea_temp = index_ea({AN}, prefetch_word);"),
                  P("fetch_addr", then=REFILL, long_if="prefetch_word & 0x800")],
        "absw": [C("ea_temp = sext16(prefetch_word);"), P("fetch_addr", then=REFILL)],
        "absl": [P("fetch_addr", then="ea_temp = (uint32_t(prefetch_word) << 16) | bus_word; fetch_addr += 2;"),
                 P("fetch_addr", then=REFILL)],
        "pcdisp": [C("ea_temp = pc + sext16(prefetch_word);"), P("fetch_addr", then=REFILL)],
        "pcindex": [I(2), C("ea_temp = index_ea(pc, prefetch_word);"),
                    P("fetch_addr", then=REFILL, long_if="prefetch_word & 0x800")],
        "imm": [C(f"{imm_to} = prefetch_word;"), P("fetch_addr", then=REFILL)],
    }[mode]


def read_operand(mode, size=2):
    """The read of a memory operand at ea_temp (PC-relative through program
    space): a byte (bus_byte()), a word (bus_word) or a long into data_temp,
    high word first."""
    pc_rel = mode in ("pcdisp", "pcindex")
    if size == 1:
        return [RB("ea_temp", space="program_space", kind=0x12) if pc_rel else RB("ea_temp")]
    word = P if pc_rel else R
    if size == 2:
        return [word("ea_temp")]
    return [word("ea_temp", then="data_temp = uint32_t(bus_word) << 16;"),
            word("ea_temp + 2", then="data_temp |= bus_word;")]


# ---- The exception that an instruction raises inside its own handler ----
# (CHK, division by zero): a group 1/2 frame with the ordinary instruction
# access kinds. The caller has set the condition codes and pc (the address of
# the next instruction); the ops end after the first prefetch, with the new
# program counter + 2 in fetch_addr, so `ADVANCE, SAMPLE, PREFETCH(),
# DISPATCH` (or a boundary shared with the caller's normal path) completes it.
def inline_exception(vector):
    ssp = "regs[16]"
    return [
        I(2),
        C("op_const = sr; enter_supervisor();"),
        I(2),
        C(f"fetch_addr = {ssp} - 6; alu_result = op_const;"),
        W(f"{ssp} - 2", "pc"),
        C(f"{ssp} = fetch_addr; op_const = {vector};"),
        W("fetch_addr", "alu_result", pre_call=f"fetch_addr = {ssp} + 2; alu_result = uint16_t(pc >> 16);"),
        C("ea_temp = sext16(op_const);"),
        W("fetch_addr", "alu_result"),
        C("pc = ea_temp; fetch_addr = ea_temp + 2;"),
        R("ea_temp", then="ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(bus_word) << 16);"),
        R("fetch_addr", pre_call="fetch_addr += 2;", then="ea_temp = (ea_temp & 0xFFFF0000u) | bus_word;"),
        P("ea_temp", pre_call="fetch_addr = ea_temp + 2;", then="prefetch_word = bus_word;"),
        I(2),
    ]


# ---- Operand fetch through data_in (the access order of the addition family) ----
# The first extension word is in data_in; these leave the operand in data_in
# (a long's high word in alu_aux and alu_in).

BITS = {"b": 8, "w": 16, "l": 16}  # width of one ALU step; a long takes two word steps


def refill(**kw):
    return P("fetch_addr", then=REFILL, **kw)


def an_step(size, field="opcode & 7"):
    """Address-register step; A7 moves by 2 for a byte."""
    return {"b": f"(({field}) == 7 ? 2u : 1u)", "w": "2u", "l": "4u"}[size]


def imm_fetch(size):
    """The immediate into data_temp; afterwards the prefetch holds the word after it."""
    if size == "l":
        return [C("data_temp = uint32_t(data_in) << 16;"),
                P("fetch_addr", then="data_in = bus_word; fetch_addr += 2;"),
                C("pc = fetch_addr; data_temp |= data_in;"), refill()]
    return [C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in;"), refill()]


def address(mode, size):
    """Effective address into ea_temp, with the mode's internal time, extension
    reads and register update (long (An)+ updates after its first read)."""
    long_ = {"long_if": "prefetch_word & 0x800"}
    return {
        "ind": [C(f"ea_temp = {AN};")],
        "postinc": [C(f"ea_temp = {AN};" + ("" if size == "l" else f" {AN} += {an_step(size)};"))],
        "predec": ([] if size == "l" else [C("pc = fetch_addr;")]) +
                  [I(2), C(f"{AN} -= {an_step(size)}; ea_temp = {AN};")],
        "disp": [C(f"ea_temp = {AN} + sext16(data_in);"), refill()],
        "index": [I(2), C(f"ea_temp = index_ea({AN}, prefetch_word);"), refill(**long_)],
        "absw": [C("pc = fetch_addr; ea_temp = sext16(data_in);"), refill()],
        "absl": [C("ea_temp = uint32_t(data_in) << 16;"),
                 P("fetch_addr", then="data_in = bus_word; ea_temp |= bus_word; fetch_addr += 2;"),
                 C("pc = fetch_addr;"), refill()],
        "pcdisp": [C("ea_temp = pc + sext16(data_in);"), refill()],
        "pcindex": [I(2), C("ea_temp = index_ea(pc, prefetch_word);"), refill(**long_)],
    }[mode]


OPERAND_READS = set()  # the first operand read of each body, for the fault check


def read(mode, size):
    """The operand at ea_temp: a byte or word in data_in; a long's high word in
    alu_aux and alu_in, its low word in data_in."""
    pcrel = mode in ("pcdisp", "pcindex")
    space = {"space": "program_space", "kind": 0x12} if pcrel else {}
    word = P if pcrel else R
    if size == "b":
        ops = [RB("ea_temp", then="data_in = bus_byte();", **space)]
    elif size == "w":
        ops = [word("ea_temp", then="data_in = bus_word;")]
    else:
        bump = f" {AN} = ea_temp + 4;" if mode == "postinc" else ""
        ops = [word("ea_temp", then="alu_aux = alu_in = data_in = bus_word;" + bump),
               word("ea_temp + 2", then="data_in = bus_word;")]
    OPERAND_READS.add(id(ops[0]))
    return ops


def source(mode, size):
    """Fetch ops and the expressions of the source's low and high words."""
    if mode == "dn":
        return [], DN, f"({DN} >> 16)"
    if mode == "an":
        return [], AN, f"({AN} >> 16)"
    if mode == "imm":
        return imm_fetch(size), "data_temp", "(data_temp >> 16)"
    return [address(mode, size), read(mode, size)], "data_in", "alu_aux"


# ---- Instruction tail pieces and result merges ----

def next_opcode():
    """The next opcode into the opcode register; pc to the final prefetch address."""
    return C("opcode_word = prefetch_word; pc = fetch_addr;")


def sample_next():
    """Decode word and interrupt sampling; fetch_addr back after the prefetch."""
    return [SAMPLE, C("fetch_addr = pc + 2;")]


def final_prefetch():
    """The final prefetch at pc."""
    return PREFETCH()

REPLACE = C("sr = uint16_t((sr & 0xFFE0) | (alu_flags & 0x1F));")
# X N V C from the step; Z only cleared, by a non-zero result.
KEEP_Z = C("sr = uint16_t((sr & (alu_flags | 0xFFFB) & 0xFFE4) | (alu_flags & 0x1B));")


def set_low(reg, bits):
    m = (1 << bits) - 1
    return C(f"{reg} = ({reg} & ~{m:#x}u) | (alu_result & {m:#x}u);")


def set_high(reg):
    return C(f"{reg} = ({reg} & 0xFFFFu) | (uint32_t(alu_result) << 16);")


# ---- Checks of a body against its family's expected rows ----

def parse_expected(text):
    """Rows of stem, state, cycle total, steps and the odd-operand fault (or "-")."""
    rows = {}
    for line in text.strip().splitlines():
        p = line.split()
        fault = None if p[-1] == "-" else (int(p[-2]), int(p[-1]))
        steps = p[3:-1] if p[-1] == "-" else p[3:-2]
        rows[p[0]] = (int(p[1]), int(p[2]), steps, fault)
    return rows


def stops(ops):
    for op in ops:
        if isinstance(op, (list, tuple)):
            yield from stops(op)
        elif isinstance(op, Bus) and op.stop:
            yield op
        elif isinstance(op, If):
            yield from stops(op.then)
            yield from stops(op.else_)


def check_steps(stem, body, steps):
    """Accesses take 2, 4, ... in order; the long-index path sits where stated."""
    n = len(steps)
    got = [f"{2 * k}/{2 * n + 2}" if b.long_if else str(2 * k) for k, b in enumerate(stops(body), 1)]
    if got != steps:
        raise DescriptionError(f"{stem}: access steps {got} differ from the stated {steps}")


def check_fault(stem, body, fault):
    """Cycles up to the address-error state for an odd first operand read."""
    if fault is None:
        return
    cycles = 0
    for op in flatten(body):
        if isinstance(op, Bus):
            if id(op) in OPERAND_READS:
                break
            cycles += 4
        elif isinstance(op, Idle):
            cycles += op.n
    else:
        raise DescriptionError(f"{stem}: no operand read")
    if cycles + 8 != fault[0]:
        raise DescriptionError(f"{stem}: odd operand faults after {cycles + 8} cycles, stated {fault[0]}")


def labels_of(steps):
    out = []
    for s in steps:
        out += [int(x) for x in s.split("/")]
    return out


# ---- Moves: the source and destination phases of MOVE.W and MOVE.L ----

MOVE_SOURCES = ["dn", "an", "ind", "postinc", "predec", "disp", "index", "absw", "absl", "pcdisp", "pcindex", "imm"]
MOVE_DESTS = ["dn", "an", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]
LONG_INDEX = "prefetch_word & 0x800"


def alu_pass(word):
    """The word through the ALU: alu_result and X N Z in alu_flags; sr untouched."""
    return (f"alu_result = uint16_t({word}); alu_flags = uint16_t((sr & 0x10) | (alu_result ? 0 : 4)"
            " | ((alu_result >> 12) & 8));")


def tagged(op, tok):
    op.tok = tok
    return op


def tokens(body):
    out = []
    for op in flatten(body):
        if isinstance(op, Idle):
            out.append("n")
        elif isinstance(op, Bus):
            out.append(getattr(op, "tok", "w" if op.rw == "w" else "p"))
    return out


def expected_tokens(src_tokens, dst_tokens, s, d, reg_sources):
    dst = dst_tokens[d]
    if isinstance(dst, tuple):
        dst = dst[0] if s in reg_sources else dst[1]
    return (src_tokens[s] + " " + dst).split()


def long_labels(body, n):
    """Long-index labels: 2(n+1) for one index operand; with two, the destination's
    2(n+1) and the source's 2(n+2)."""
    longs = [op for op in flatten(body) if isinstance(op, Bus) and op.long_if]
    if len(longs) == 2:
        longs[0].long_label, longs[1].long_label = 2 * n + 4, 2 * n + 2
    return [2 * n + 2 * (i + 1) for i in range(len(longs))]


def make_form(stem, state, body, expect, cycles):
    got = tokens(body)
    # Long tokens rh/rl, rph/rpl, wh/wl are word accesses of their kind.
    want = [t[:-1] if t in ("rh", "rl", "wh", "wl", "rph", "rpl") else t for t in expect]
    if got != want:
        raise DescriptionError(f"{stem}: accesses {' '.join(got)} differ from the table's {' '.join(expect)}")
    n = sum(1 for t in got if t != "n")
    labels = list(range(2, 2 * n + 2, 2)) + long_labels(body, n)
    return form(stem, body, state=state, cycles=[cycles], labels=labels)


# ---- Byte moves, register lists and address moves ----

SRC_STEP = an_step("b")                      # byte step of the source An (A7 by 2)
DST_STEP = an_step("b", "(opcode >> 9) & 7")  # byte step of the destination An


def nz_byte(v):
    """N and Z of the low byte of v, as alu_flags bits."""
    return f"((({v}) & 0x80) ? 8 : 0) | ((({v}) & 0xFF) == 0 ? 4 : 0)"


def nz_word(v):
    return f"((({v}) & 0x8000) ? 8 : 0) | ((({v}) & 0xFFFF) == 0 ? 4 : 0)"


def x_nz_byte(v):
    """X copied from sr with N and Z of the low byte of v."""
    return f"uint16_t((sr & 0x10) | {nz_byte(v)})"


def x_nz_word(v):
    return f"uint16_t((sr & 0x10) | {nz_word(v)})"


def set_ccr():
    """Bits 0-3 of sr from alu_flags; X and the system byte stay."""
    return "sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));"


def disp_flags():
    """The first decode of a brief extension word in data_in: its displacement
    byte sign-extended into alu_result, N and Z of it (no X) in alu_flags."""
    return ("alu_result = uint16_t(sext8(data_in)); "
            f"alu_flags = uint16_t({nz_byte('data_in')});")


# The operand value of the last byte read: the high half of the returned word
# at an even address (upper byte 0), the whole word at an odd one. bus_word
# itself keeps the raw word, as the core's bus cycle leaves it.
BYTE_VALUE = "uint16_t((bus_addr & 1u) ? bus_word : bus_word >> 8)"


def byte_read(addr, pc_relative=False, then=""):
    """A byte operand read (PC-relative through program space); the value is BYTE_VALUE."""
    kw = {"space": "program_space", "kind": 0x12} if pc_relative else {}
    return RB(addr, then=then, **kw)


def walk(reversed_names=False):
    """One register-list walk step: the lowest set bit of ext_word is cleared
    and movem_reg names its register (bit 15, or bit 0 reversed, the active A7)."""
    pick = "b == 0 ? sp_index : 15u - b" if reversed_names else "b == 15 ? sp_index : b"
    return C("{ const unsigned b = ext_word ? unsigned(__builtin_ctz(ext_word)) : 0u;"
             " ext_word = uint16_t(ext_word & ~(1u << b));"
             f" movem_reg = {pick}; }}")
