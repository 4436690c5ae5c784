# MOVE.B: the eleven source parts and the eight destination parts that every
# one of the 88 byte-move forms joins, with each form's state, cycles and labels.
from dsl import C, I, P, WB, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, form
from fragments import (AN, AX, DN, DX, SRC_STEP, DST_STEP, BYTE_VALUE, byte_read, disp_flags, set_ccr, walk,
                       x_nz_byte)

FAMILY = "move_misc"

SOURCES = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl", "pcdisp", "pcindex", "imm"]
DESTS = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]
REGISTER_SOURCES = ("dn", "imm")
PREFETCH_ONLY = "prefetch_word = bus_word;"
BOTH = "prefetch_word = data_in = bus_word;"
HALF_END = C("decode_constant(); if (sr & 0x8000) pending_state = 5;")
# Long-index labels where both operands are indexed: the destination's (by
# source) comes below the source's (by destination).
LONG_DST = {"index": 12, "pcindex": 12}
LONG_SRC = {"index": 14}


def flags(w, dst):
    """The flags step: W into alu_result, N and Z of its byte, a Dn destination's low byte."""
    code = f"alu_result = uint16_t({w}); alu_flags = {x_nz_byte('alu_result')}; {set_ccr()}"
    if dst == "dn":
        code += f" {DX} = ({DX} & 0xFFFFFF00u) | (alu_result & 0xFF);"
    return code


def pre_read(dst, reg_word="data_in"):
    """What every memory source loads before its read: the word that follows
    its own extension words (carried in alu_result) and the destination's old byte."""
    return f"alu_result = {reg_word}; alu_flags = {x_nz_byte(reg_word)}; bit_temp = {old_byte(dst)};"


def old_byte(dst):
    """What bit_temp keeps: the destination data register's old low byte, or 0."""
    return f"uint8_t({DX})" if dst == "dn" else "0"


def source(mode, dst):
    """The source part; a memory source ends with its byte read."""
    pcrel = mode in ("pcdisp", "pcindex")
    if mode == "dn":
        return []
    if mode == "imm":
        return [C("pc = fetch_addr; ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"
                  " data_temp = (data_temp & 0xFFFF0000u) | data_in;"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then=BOTH)]
    if mode == "ind":
        return [C(f"ea_temp = {AN}; {pre_read(dst)}"), byte_read("ea_temp")]
    if mode == "postinc":
        return [C(f"ea_temp = {AN}; {AN} += {SRC_STEP}; alu_aux = data_in; {pre_read(dst)}"),
                byte_read("ea_temp")]
    if mode == "predec":
        return [I(2), C(f"{AN} -= {SRC_STEP}; ea_temp = {AN}; pc = fetch_addr; alu_aux = data_in;"
                        f" {pre_read(dst)}"),
                byte_read("ea_temp")]
    if mode in ("disp", "pcdisp"):
        base = "pc" if pcrel else AN
        return [C(f"fetch_addr = {base} + sext16(data_in);"),
                P("pc + 2", then=BOTH),
                C(f"ea_temp = fetch_addr; fetch_addr = pc + 4; {pre_read(dst)}"),
                byte_read("ea_temp", pcrel)]
    if mode in ("index", "pcindex"):
        base = "pc" if pcrel else AN
        return [C(disp_flags()), I(2),
                C(f"loop_flag = prefetch_word & 0x800; fetch_addr = index_ea({base}, prefetch_word);"),
                P("pc + 2", then=BOTH, long_if="loop_flag", long_label=LONG_SRC.get(dst)),
                walk(),
                C(f"ea_temp = fetch_addr; fetch_addr = pc + 4; {pre_read(dst)}"),
                byte_read("ea_temp", pcrel)]
    if mode == "absw":
        return [C(f"pc = fetch_addr; ea_temp = fetch_addr = sext16(data_in);"
                  f" bit_temp = {old_byte(dst)};"),
                P("pc", then=BOTH),
                C(f"fetch_addr = pc + 2; {pre_read(dst)}"),
                byte_read("ea_temp")]
    if mode == "absl":
        return [C("ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
                C(f"pc = fetch_addr; ea_temp = (ea_temp & 0xFFFF0000u) | data_in; fetch_addr = ea_temp;"
                  f" bit_temp = {old_byte(dst)};"),
                P("pc", then=BOTH),
                C(f"fetch_addr = pc + 2; {pre_read(dst)}"),
                byte_read("ea_temp")]
    raise ValueError(mode)


def half_write():
    """The write with the first half boundary on the current opcode, then the closing prefetch."""
    return [SAMPLE, WB("fetch_addr", "alu_result", pre_call="fetch_addr = pc + 2;"), HALF_END, BOUNDARY()]


def dest(mode, src):
    """The destination part after the source part of src."""
    reg = src in REGISTER_SOURCES
    w = {"dn": f"{DN}", "imm": "data_temp"}.get(src, "data_in")
    ext = "data_in" if reg else "alu_result"   # the destination's first extension word
    lead = [] if reg else [C(f"data_in = {BYTE_VALUE};")]
    if mode == "dn":
        keep = {"dn": f" ea_temp = {DN};", "imm": " ea_temp = data_temp;"}.get(src, "")
        return lead + [C(flags(w, "dn") + keep), BOUNDARY()]
    if mode in ("ind", "postinc"):
        early = " opcode_word = prefetch_word;" if (reg or mode == "postinc") else ""
        late = "" if mode == "postinc" else " opcode_word = prefetch_word;"
        step = f" {AX} += {DST_STEP};" if mode == "postinc" else ""
        return lead + [C(flags(w, mode) + early + f" pc = fetch_addr; fetch_addr = {AX} + {DST_STEP};"),
                       WB(AX, "alu_result"),
                       C(late.strip() + " fetch_addr = pc + 2;"), SAMPLE, C(step), PREFETCH(), DISPATCH]
    if mode == "predec":
        return lead + [C(flags(w, mode) + f" opcode_word = prefetch_word; pc = fetch_addr;"
                                          f" fetch_addr = {AX} - {DST_STEP};"),
                       PREFETCH(),
                       C(f"{AX} = fetch_addr; fetch_addr = pc + 2;"), SAMPLE,
                       WB(AX, "alu_result"), DISPATCH]
    if mode == "disp":
        if reg:
            return [C(f"pc = fetch_addr; fetch_addr = {AX} + sext16(data_in);"),
                    P("pc", then=PREFETCH_ONLY),
                    C(flags(w, mode) + " opcode_word = prefetch_word;"),
                    WB("fetch_addr", "alu_result", pre_call="fetch_addr = pc + 2;"), BOUNDARY()]
        return lead + [C(f"pc = fetch_addr; fetch_addr = {AX} + sext16({ext}); " + flags(w, mode)),
                       P("pc", then=PREFETCH_ONLY), half_write()]
    if mode == "index":
        # The index register and its size come from prefetch_word, the displacement
        # from the destination's extension word, which prefetch_word also holds.
        address = [I(2), C(f"loop_flag = prefetch_word & 0x800; pc = fetch_addr;"
                           f" fetch_addr = index_ea({AX}, prefetch_word);")]
        if reg:
            return [C(disp_flags()), address,
                    P("pc", then=BOTH, long_if="loop_flag", long_label=LONG_DST.get(src)),
                    walk(), C(flags(w, mode) + " opcode_word = prefetch_word;"),
                    WB("fetch_addr", "alu_result", pre_call="fetch_addr = pc + 2;"), BOUNDARY()]
        return lead + [address, C(flags(w, mode)),
                       P("pc", then=PREFETCH_ONLY, long_if="loop_flag", long_label=LONG_DST.get(src)),
                       half_write()]
    if mode == "absw":
        keep = f" ea_temp = (ea_temp & 0xFFFF0000u) | uint16_t({w});" if reg else ""
        return lead + [C(f"pc = fetch_addr; fetch_addr = sext16({ext});" + keep + " " + flags(w, mode)),
                       P("pc", then=PREFETCH_ONLY), half_write()]
    if mode == "absl":
        if reg:
            return [C("ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                    P("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
                    C(f"pc = fetch_addr; fetch_addr = (ea_temp & 0xFFFF0000u) | data_in;"
                      f" ea_temp = (ea_temp & 0xFFFF0000u) | uint16_t({w}); " + flags(w, mode)),
                    P("pc", then=PREFETCH_ONLY), half_write()]
        return lead + [C(f"pc = fetch_addr; ea_temp = (ea_temp & 0xFFFFu) | (uint32_t({ext}) << 16); "
                         + flags(w, mode)),
                       P("pc", then="data_in = bus_word;"),
                       C("opcode_word = prefetch_word;"),
                       WB("(ea_temp & 0xFFFF0000u) | data_in", "alu_result", pre_call="fetch_addr = pc + 2;"),
                       C("ext_word = op_const = data_in; pc = fetch_addr;"),
                       P("pc", pre_call="fetch_addr += 2;", then=BOTH),
                       BOUNDARY()]
    raise ValueError(mode)


# Cycle totals of MOVE.B by source (rows) and destination (columns in DESTS order).
CYCLES = {
    "dn":      [4, 8, 8, 8, 12, 14, 12, 16],
    "ind":     [8, 12, 12, 12, 16, 18, 16, 20],
    "postinc": [8, 12, 12, 12, 16, 18, 16, 20],
    "predec":  [10, 14, 14, 14, 18, 20, 18, 22],
    "disp":    [12, 16, 16, 16, 20, 22, 20, 24],
    "pcdisp":  [12, 16, 16, 16, 20, 22, 20, 24],
    "absw":    [12, 16, 16, 16, 20, 22, 20, 24],
    "index":   [14, 18, 18, 18, 22, 24, 22, 26],
    "pcindex": [14, 18, 18, 18, 22, 24, 22, 26],
    "absl":    [16, 20, 20, 20, 24, 26, 24, 28],
    "imm":     [8, 12, 12, 12, 16, 18, 16, 20],
}
# Accesses of each source part and destination part; labels run 2, 4, ... 2N,
# then the long-index labels above them.
SRC_ACCESSES = {"dn": 0, "imm": 1, "ind": 1, "postinc": 1, "predec": 1, "disp": 2, "pcdisp": 2,
                "absw": 2, "absl": 3, "index": 2, "pcindex": 2}
DST_ACCESSES = {"dn": 1, "ind": 2, "postinc": 2, "predec": 2, "disp": 3, "index": 3, "absw": 3, "absl": 4}


def stated_labels(src, dst):
    n = SRC_ACCESSES[src] + DST_ACCESSES[dst]
    longs = int(src in ("index", "pcindex")) + int(dst == "index")
    return list(range(2, 2 * n + 2, 2)) + [2 * n + 2 * (i + 1) for i in range(longs)]


FORMS = []
for j, d in enumerate(DESTS):
    for i, s in enumerate(SOURCES):
        FORMS.append(form(f"move_b_{s}_{d}", [source(s, d), dest(d, s)],
                          state=233 + 11 * j + i, cycles=[CYCLES[s][j]], labels=stated_labels(s, d)))
