# MOVE.W and MOVEA.W: twelve source phases, nine destination phases, 108 states.
from dsl import C, I, P, R, W, ADVANCE, SAMPLE, PREFETCH, DISPATCH, BOUNDARY
from fragments import (AN, AX, DN, DX, LONG_INDEX, MOVE_DESTS as DESTS, MOVE_SOURCES as SOURCES, alu_pass,
                       expected_tokens, make_form, tagged)

FAMILY = "move_w"

REGISTER_SOURCES = ("dn", "an", "imm")  # no operand access

# Cycle totals of the uninterrupted run, by destination, in source order.
CYCLES = {
    "dn": [4, 4, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8],
    "an": [4, 4, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8],
    "ind": [8, 8, 12, 12, 14, 16, 18, 16, 20, 16, 18, 12],
    "postinc": [8, 8, 12, 12, 14, 16, 18, 16, 20, 16, 18, 12],
    "predec": [8, 8, 12, 12, 14, 16, 18, 16, 20, 16, 18, 12],
    "disp": [12, 12, 16, 16, 18, 20, 22, 20, 24, 20, 22, 16],
    "index": [14, 14, 18, 18, 20, 22, 24, 22, 26, 22, 24, 18],
    "absw": [12, 12, 16, 16, 18, 20, 22, 20, 24, 20, 22, 16],
    "absl": [16, 16, 20, 20, 22, 24, 26, 24, 28, 24, 26, 20],
}
# Access sequences: the source's tokens, then the destination's.
SRC_TOKENS = {"dn": "", "an": "", "ind": "r", "postinc": "r", "predec": "n r", "disp": "p r",
              "index": "n p r", "absw": "p r", "absl": "p p r", "pcdisp": "p rp", "pcindex": "n p rp", "imm": "p"}
DST_TOKENS = {"dn": "p", "an": "p", "ind": "w p", "postinc": "w p", "predec": "p w", "disp": "p w p",
              "index": "n p w p", "absw": "p w p", "absl": ("p p w p", "p w p p")}  # absl: register, memory rows


def set_codes(word):
    """MOVE condition codes of a word: N and Z from it, V and C cleared, X kept."""
    return alu_pass(word) + " sr = uint16_t((sr & 0xFFF0) | (alu_flags & 0x0F));"


def operand_read(pcrel, then):
    """The read of the operand at ea_temp (program space for PC-relative modes)."""
    if pcrel:
        return tagged(P("ea_temp", then=then), "rp")
    return tagged(R("ea_temp", then=then), "r")


def ext_refill(base, index):
    """d16 or d8 address from the extension word into fetch_addr, then the read of the
    word after it; ea_temp takes the address and fetch_addr the next program word."""
    ea = f"index_ea({base}, prefetch_word)" if index else f"{base} + sext16(data_in)"
    return [
        I(2) if index else [],
        C(f"fetch_addr = {ea};"),
        P("pc + 2", then="prefetch_word = data_in = bus_word; ea_temp = fetch_addr; fetch_addr = pc + 4; "
          + alu_pass("data_in"), long_if=LONG_INDEX if index else None),
    ]


def source_phase(s):
    """Ops of the source phase and the expression of the moved word afterwards."""
    take = "data_in = bus_word;"
    if s == "dn":
        return [], f"uint16_t({DN})"
    if s == "an":
        return [], f"uint16_t({AN})"
    if s == "imm":
        return [C("pc = fetch_addr; ea_temp = (ea_temp & 0xFFFF) | (uint32_t(data_in) << 16);"
                  " data_temp = (data_temp & 0xFFFF0000u) | data_in; fetch_addr = pc + 2;"),
                P("pc", then="prefetch_word = data_in = bus_word;")], "uint16_t(data_temp)"
    ops = {
        "ind": [C(f"ea_temp = {AN}; " + alu_pass("data_in"))],
        "postinc": [C(f"ea_temp = {AN}; {AN} += 2; " + alu_pass("data_in"))],
        "predec": [C("pc = fetch_addr;"), I(2), C(f"{AN} -= 2; ea_temp = {AN}; " + alu_pass("data_in"))],
        "disp": ext_refill(AN, False),
        "index": ext_refill(AN, True),
        "pcdisp": ext_refill("pc", False),
        "pcindex": ext_refill("pc", True),
        "absw": [C("pc = fetch_addr; ea_temp = fetch_addr = sext16(data_in);"),
                 P("pc", then="prefetch_word = data_in = bus_word; fetch_addr = pc + 2; " + alu_pass("data_in"))],
        "absl": [C("ea_temp = uint32_t(data_in) << 16; fetch_addr = pc + 4;"),
                 P("pc + 2", then="data_in = bus_word; pc = fetch_addr; ea_temp |= data_in; fetch_addr = ea_temp;"),
                 P("pc", then="prefetch_word = data_in = bus_word; fetch_addr = pc + 2; " + alu_pass("data_in"))],
    }[s]
    return ops + [operand_read(s in ("pcdisp", "pcindex"), take)], "data_in"


def dest_phase(d, s, w):
    """Ops after the source phase; w is the moved word."""
    reg = s in REGISTER_SOURCES
    if d in ("dn", "an"):
        load = f"{DX} = ({DX} & 0xFFFF0000u) | {w}; " + set_codes(w) if d == "dn" \
            else f"{AX} = sext16({w});"
        return [ADVANCE, C(load), SAMPLE, PREFETCH(), DISPATCH]
    if d in ("ind", "postinc"):
        bump = [C(f"{AX} = fetch_addr;")] if d == "postinc" else []
        return [C(f"pc = fetch_addr; fetch_addr = {AX} + 2; " + set_codes(w)),
                W(AX, "alu_result"),
                C("opcode_word = prefetch_word;"), SAMPLE, bump, C("fetch_addr = pc + 2;"), PREFETCH(), DISPATCH]
    if d == "predec":
        return [C(f"pc = fetch_addr; opcode_word = prefetch_word; fetch_addr = {AX} - 2; " + set_codes(w)),
                PREFETCH(),
                SAMPLE, C(f"{AX} = fetch_addr; fetch_addr = pc + 2;"),
                W(AX, "alu_result"),
                DISPATCH]
    write = W("fetch_addr", "alu_result", pre_call="fetch_addr = pc + 2;")
    if d in ("disp", "index", "absw"):
        ea = {"disp": f"{AX} + sext16(prefetch_word)", "index": f"index_ea({AX}, prefetch_word)",
              "absw": "sext16(prefetch_word)"}[d]
        idle = [I(2)] if d == "index" else []
        long_if = LONG_INDEX if d == "index" else None
        if reg and d != "absw":
            # The codes follow the read of the next opcode in the register rows.
            accept = "prefetch_word = data_in = bus_word;" if d == "index" else "prefetch_word = bus_word;"
            return [idle, C(f"pc = fetch_addr; fetch_addr = {ea};"),
                    P("pc", then=accept + " opcode_word = prefetch_word;", long_if=long_if),
                    C(set_codes(w)), write, BOUNDARY()]
        return [idle, C(f"pc = fetch_addr; fetch_addr = {ea}; " + set_codes(w)),
                P("pc", then="prefetch_word = bus_word;", long_if=long_if),
                write, BOUNDARY()]
    # abs.L
    if reg:
        return [C("ea_temp = (uint32_t(prefetch_word) << 16) | (ea_temp & 0xFFFF); fetch_addr += 2;"),
                P("fetch_addr - 2", then="data_in = bus_word;"),
                C("pc = fetch_addr; fetch_addr = (ea_temp & 0xFFFF0000u) | data_in; " + set_codes(w)),
                P("pc", then="prefetch_word = bus_word;"),
                write, BOUNDARY()]
    # Memory sources write before reading the next opcode.
    return [C("pc = fetch_addr; ea_temp = uint32_t(prefetch_word) << 16; " + set_codes(w)),
            P("pc", then="data_in = bus_word;"),
            C("ea_temp |= data_in; opcode_word = prefetch_word; fetch_addr = pc + 2;"),
            W("ea_temp", "alu_result"),
            C("pc = fetch_addr; fetch_addr += 2;"),
            P("pc", then="prefetch_word = data_in = bus_word;"),
            BOUNDARY()]


def word_form(s, d):
    src_ops, w = source_phase(s)
    body = [src_ops, dest_phase(d, s, w)]
    stem = f"movea_w_{s}_an" if d == "an" else f"move_w_{s}_{d}"
    di, si = DESTS.index(d), SOURCES.index(s)
    return make_form(stem, 429 + 12 * di + si, body,
                     expected_tokens(SRC_TOKENS, DST_TOKENS, s, d, REGISTER_SOURCES), CYCLES[d][si])


FORMS = [word_form(s, d) for d in DESTS for s in SOURCES]
