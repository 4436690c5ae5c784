# Shared addressing-mode fragments for the family descriptions.
from dsl import C, I, P

AN = "an(opcode)"           # address register of bits 0-2 (7 = the active A7)
DN = "regs[opcode & 7]"     # data register of bits 0-2
SP = "regs[sp_index]"       # the active A7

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
    from dsl import R, RB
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
    from dsl import R, W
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
