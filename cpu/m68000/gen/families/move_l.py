# MOVE.L, MOVEA.L and MOVEQ: 108 long moves (twelve sources, nine destinations)
# and MOVEQ; the condition codes come from two merges, low word then high word.
from dsl import C, I, P, R, W, ADVANCE, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, form
from fragments import (AN, AX, DN, DX, LONG_INDEX, MOVE_DESTS as DESTS, MOVE_SOURCES as SOURCES, alu_pass,
                       expected_tokens, make_form, tagged)

FAMILY = "move_l"

REGISTER_SOURCES = ("dn", "an", "imm")

CYCLES = {
    "dn": [4, 4, 12, 12, 14, 16, 18, 16, 20, 16, 18, 12],
    "an": [4, 4, 12, 12, 14, 16, 18, 16, 20, 16, 18, 12],
    "ind": [12, 12, 20, 20, 22, 24, 26, 24, 28, 24, 26, 20],
    "postinc": [12, 12, 20, 20, 22, 24, 26, 24, 28, 24, 26, 20],
    "predec": [12, 12, 20, 20, 22, 24, 26, 24, 28, 24, 26, 20],
    "disp": [16, 16, 24, 24, 26, 28, 30, 28, 32, 28, 30, 24],
    "index": [18, 18, 26, 26, 28, 30, 32, 30, 34, 30, 32, 26],
    "absw": [16, 16, 24, 24, 26, 28, 30, 28, 32, 28, 30, 24],
    "absl": [20, 20, 28, 28, 30, 32, 34, 32, 36, 32, 34, 28],
}
SRC_TOKENS = {"dn": "", "an": "", "ind": "rh rl", "postinc": "rh rl", "predec": "n rh rl", "disp": "p rh rl",
              "index": "n p rh rl", "absw": "p rh rl", "absl": "p p rh rl", "pcdisp": "p rph rpl",
              "pcindex": "n p rph rpl", "imm": "p p"}
DST_TOKENS = {"dn": "p", "an": "p", "ind": "wh wl p", "postinc": "wh wl p", "predec": "p wl wh",
              "disp": "p wh wl p", "index": "n p wh wl p", "absw": "p wh wl p",
              "absl": ("p p wh wl p", "p wh wl p p")}


def low_merge(word):
    """N and Z of the low word, V and C cleared, X kept."""
    return alu_pass(word) + " sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));"


def high_merge(word):
    """N of the high word; a set Z stays set only when the high word is 0."""
    return alu_pass(word) + " sr = uint16_t(((sr & (alu_flags | 0xFFFB)) & 0xFFF7) | (alu_flags & 0x08));"


def operand_reads(pcrel, next_fetch, postinc=False):
    """High word at ea_temp, then the low word at ea_temp + 2; after the high word
    alu_in and alu_aux hold it and fetch_addr the next program word."""
    after_high = f"data_in = alu_in = alu_aux = bus_word; ea_temp += 2; fetch_addr = {next_fetch};"
    if postinc:
        after_high += f" {AN} = ea_temp + 2;"
    read = (lambda then: tagged(P("ea_temp", then=then), "rp")) if pcrel else \
        (lambda then: tagged(R("ea_temp", then=then), "r"))
    return [read(after_high), read("data_in = bus_word;")]


def ext_refill(base, index):
    ea = f"index_ea({base}, prefetch_word)" if index else f"{base} + sext16(data_in)"
    return [
        I(2) if index else [],
        C(f"fetch_addr = {ea};"),
        P("pc + 2", then="prefetch_word = data_in = bus_word; ea_temp = fetch_addr; fetch_addr = ea_temp + 2; "
          + alu_pass("data_in"), long_if=LONG_INDEX if index else None),
    ]


def source_phase(s):
    """Ops of the source phase and the expressions of the high and low word."""
    if s in ("dn", "an"):
        reg = DN if s == "dn" else AN
        return [], f"uint16_t({reg} >> 16)", f"uint16_t({reg})"
    if s == "imm":
        return [C("data_temp = (uint32_t(data_in) << 16) | (data_temp & 0xFFFF); fetch_addr = pc + 4;"),
                P("pc + 2", then="data_in = bus_word; pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in;"
                  " fetch_addr = pc + 2;"),
                P("pc", then="prefetch_word = data_in = bus_word;")], \
            "uint16_t(data_temp >> 16)", "uint16_t(data_temp)"
    at_ea = "fetch_addr = ea_temp + 2; " + alu_pass("data_in")
    ops, next_fetch = {
        "ind": ([C(f"ea_temp = {AN}; " + at_ea)], "pc + 2"),
        "postinc": ([C(f"ea_temp = {AN}; " + at_ea)], "pc + 2"),
        "predec": ([C(alu_pass("data_in")), I(2), C(f"{AN} -= 4; ea_temp = {AN}; fetch_addr = ea_temp + 2;")],
                   "pc + 2"),
        "disp": (ext_refill(AN, False), "pc + 4"),
        "index": (ext_refill(AN, True), "pc + 4"),
        "pcdisp": (ext_refill("pc", False), "pc + 4"),
        "pcindex": (ext_refill("pc", True), "pc + 4"),
        "absw": ([C("pc = fetch_addr; ea_temp = fetch_addr = sext16(data_in);"),
                  P("pc", then="prefetch_word = data_in = bus_word; " + at_ea)], "pc + 2"),
        "absl": ([C("ea_temp = uint32_t(data_in) << 16; fetch_addr = pc + 4;"),
                  P("pc + 2", then="data_in = bus_word; pc = fetch_addr; ea_temp |= data_in; fetch_addr = ea_temp;"),
                  P("pc", then="prefetch_word = data_in = bus_word; " + at_ea)], "pc + 2"),
    }[s]
    return ops + operand_reads(s in ("pcdisp", "pcindex"), next_fetch, s == "postinc"), "alu_aux", "data_in"


def keep_low(word):
    return f"ea_temp = (ea_temp & 0xFFFF0000u) | {word};"


def dest_phase(d, s, hi, lo):
    reg = s in REGISTER_SOURCES
    if d in ("dn", "an"):
        value = f"(uint32_t({hi}) << 16) | {lo}"
        load = f"{DX} = {value}; " + low_merge(lo) + " " + high_merge(hi) if d == "dn" \
            else f"{AX} = {value}; " + alu_pass(hi)
        return [ADVANCE, C(load), SAMPLE, PREFETCH(), DISPATCH]
    if d in ("ind", "postinc"):
        bump = f"{AX} = fetch_addr; " if d == "postinc" else ""
        second = "fetch_addr = pc;" if (reg and d == "ind") else "fetch_addr += 2;"
        if reg:
            return [C(f"pc = fetch_addr; fetch_addr = {AX} + 2; alu_aux = {hi};"),
                    W(AX, "alu_aux"),
                    W("fetch_addr", lo, pre_call=f"{second} opcode_word = prefetch_word; " + low_merge(lo)),
                    SAMPLE, C(bump + "fetch_addr = pc + 2; " + high_merge("alu_aux")), PREFETCH(), DISPATCH]
        return [C(f"pc = fetch_addr; fetch_addr = {AX} + 2; " + low_merge(lo)),
                W(AX, "alu_in"),
                W("fetch_addr", "alu_result", pre_call=f"{second} opcode_word = prefetch_word; " + high_merge("alu_aux")),
                SAMPLE, C(bump + "fetch_addr = pc + 2;"), PREFETCH(), DISPATCH]
    if d == "predec":
        return [C(f"pc = fetch_addr; opcode_word = prefetch_word; fetch_addr = {AX} - 2; " + low_merge(lo)),
                PREFETCH(),
                W("fetch_addr", "alu_result", pre_call="fetch_addr -= 2; " + high_merge(hi)),
                SAMPLE, C(f"{AX} = fetch_addr; fetch_addr = pc + 2;"),
                W(AX, "alu_result"),
                DISPATCH]
    if d in ("disp", "index"):
        ea = f"{AX} + sext16(prefetch_word)" if d == "disp" else f"index_ea({AX}, prefetch_word)"
        idle = [I(2)] if d == "index" else []
        long_if = LONG_INDEX if d == "index" else None
        if reg:
            # An early high merge on the codes before the instruction, then the usual two.
            accept = "prefetch_word = data_in = bus_word;" if d == "index" else "prefetch_word = bus_word;"
            return [idle, C(f"pc = fetch_addr; fetch_addr = {ea};"),
                    P("pc", then=accept, long_if=long_if),
                    C(f"alu_aux = {hi}; " + high_merge("alu_aux")),
                    W("fetch_addr", "alu_aux", pre_call="fetch_addr += 2;"),
                    W("fetch_addr", lo, pre_call="opcode_word = prefetch_word; fetch_addr = pc + 2; " + low_merge(lo)),
                    C(high_merge("alu_aux")), BOUNDARY()]
        return [idle, C(f"pc = fetch_addr; fetch_addr = {ea}; " + low_merge(lo)),
                P("pc", then="prefetch_word = bus_word;", long_if=long_if),
                C(keep_low("alu_result") + " " + high_merge("alu_aux")),
                W("fetch_addr", "alu_in", pre_call="fetch_addr += 2;"),
                W("fetch_addr", "ea_temp", pre_call="fetch_addr = pc + 2;"),
                BOUNDARY()]
    tail = [W("fetch_addr", "alu_aux", pre_call="fetch_addr += 2;"),
            W("fetch_addr", "ea_temp", pre_call="fetch_addr = pc + 2;"),
            BOUNDARY()]
    set_hi = f"alu_aux = {hi}; " if reg else keep_low("data_in") + " "
    set_lo = keep_low(lo) + " " if reg else ""
    if d == "absw":
        return [C(f"pc = fetch_addr; fetch_addr = sext16(prefetch_word); {set_lo}" + low_merge(lo)),
                P("pc", then="prefetch_word = bus_word;"),
                C(set_hi + high_merge("alu_aux")), tail]
    if reg:
        return [C("ea_temp = (uint32_t(prefetch_word) << 16) | (ea_temp & 0xFFFF); fetch_addr += 2;"),
                P("fetch_addr - 2", then="data_in = bus_word;"),
                C(f"pc = fetch_addr; fetch_addr = (ea_temp & 0xFFFF0000u) | data_in; {set_lo}" + low_merge(lo)),
                P("pc", then="prefetch_word = bus_word;"),
                C(set_hi + high_merge("alu_aux")), tail]
    # Memory sources to abs.L write before reading the next opcode.
    return [C("pc = fetch_addr; ea_temp = (uint32_t(prefetch_word) << 16) | data_in; " + alu_pass("alu_aux")),
            P("pc", then="data_in = bus_word;"),
            C("fetch_addr = (ea_temp & 0xFFFF0000u) | data_in;"),
            W("fetch_addr", "alu_result", pre_call="fetch_addr += 2; " + low_merge("ea_temp")),
            W("fetch_addr", "alu_result", pre_call="opcode_word = prefetch_word; fetch_addr = pc + 2; "
              + high_merge("alu_aux")),
            C("pc = fetch_addr; fetch_addr += 2;"),
            P("pc", then="prefetch_word = data_in = bus_word;"),
            BOUNDARY()]


def long_form(s, d):
    src_ops, hi, lo = source_phase(s)
    stem = f"movea_l_{s}_an" if d == "an" else f"move_l_{s}_{d}"
    di, si = DESTS.index(d), SOURCES.index(s)
    return make_form(stem, 321 + 12 * di + si, [src_ops, dest_phase(d, s, hi, lo)],
                     expected_tokens(SRC_TOKENS, DST_TOKENS, s, d, REGISTER_SOURCES), CYCLES[d][si])


# MOVEQ takes its data from op_const, which the previous boundary decoded from this opcode.
MOVEQ = form("moveq_quick_dn", [
    ADVANCE, C(f"{DX} = sext16(op_const); " + low_merge("op_const")), SAMPLE, PREFETCH(), DISPATCH,
], state=1013, cycles=[4], labels=[2])

FORMS = [long_form(s, d) for d in DESTS for s in SOURCES] + [MOVEQ]
