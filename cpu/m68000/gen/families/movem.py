# MOVEM: register lists loaded from and stored to memory, word and long.
# The register loop re-enters its own labels on every pass; ext_word,
# movem_reg and loop_flag carry its progress across a stop.
from dsl import C, I, P, R, W, LOOP, SAMPLE, PREFETCH, DISPATCH, form
from fragments import AN, disp_flags, walk, x_nz_word

FAMILY = "move_misc"
BOTH = "prefetch_word = data_in = bus_word;"
PREFETCH_ONLY = "prefetch_word = bus_word;"
REG = "regs[movem_reg]"
LISTS = range(17)  # every possible number of registers in a list


def close():
    """The closing prefetch at pc, the address the data phase left there."""
    return [C("opcode_word = prefetch_word; fetch_addr = pc + 2;"), SAMPLE, PREFETCH(), DISPATCH]

# Load: (state .W, state .L, cycles before the registers, labels .W, labels .L).
LOAD = {
    "ind": (743, 751, 12, [2, 4, 6, 8], [2, 4, 6, 8, 10]),
    "postinc": (744, 752, 12, [2, 4, 6, 8], [2, 4, 6, 8, 10]),
    "disp": (745, 753, 16, [2, 4, 6, 8, 10], [2, 4, 6, 8, 10, 12]),
    "index": (746, 754, 18, [2, 4, 6, 8, 10, 12], [2, 4, 6, 8, 10, 12, 14]),
    "absw": (747, 755, 16, [2, 4, 6, 8, 10], [2, 4, 6, 8, 10, 12]),
    "absl": (748, 756, 20, [2, 4, 6, 8, 10, 12], [2, 4, 6, 8, 10, 12, 14]),
    "pcdisp": (749, 757, 16, [2, 4, 6, 8, 10], [2, 4, 6, 8, 10, 12]),
    "pcindex": (750, 758, 18, [2, 4, 6, 8, 10, 12], [2, 4, 6, 8, 10, 12, 14]),
}
# Store: (state .W, state .L, cycles before the registers, labels .W, labels .L).
STORE = {
    "ind": (698, 705, 8, [2, 4, 6], [2, 4, 6, 8]),
    "predec": (699, 706, 8, [2, 4, 6], [2, 4, 6, 8]),
    "disp": (700, 707, 12, [2, 4, 6, 8], [2, 4, 6, 8, 10]),
    "index": (701, 708, 14, [2, 4, 6, 8, 10], [2, 4, 6, 8, 10, 12]),
    "absw": (702, 709, 12, [2, 4, 6, 8], [2, 4, 6, 8, 10]),
    "absl": (703, 710, 16, [2, 4, 6, 8, 10], [2, 4, 6, 8, 10, 12]),
}


def load_address(mode):
    """The mask fetch and the address phase; returns the ops and the EA expression."""
    pcrel = mode in ("pcdisp", "pcindex")
    base = "pc" if pcrel else AN
    if mode in ("ind", "postinc"):
        then = BOTH + (" opcode_word = bus_word;" if mode == "postinc" else "")
        return [C("ext_word = op_const = data_in;"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then=then)], AN
    first = [C("ext_word = op_const = data_in; pc = fetch_addr;"),
             P("fetch_addr", pre_call="fetch_addr += 2;", then=BOTH)]
    if mode in ("disp", "pcdisp"):
        return first + [C(f"ea_temp = {base} + sext16(data_in);"),
                        P("fetch_addr", pre_call="fetch_addr = pc + 4;", then=PREFETCH_ONLY)], "ea_temp"
    if mode == "absw":
        return first + [C("data_temp = sext16(data_in);"),
                        P("fetch_addr", pre_call="fetch_addr += 2;", then=PREFETCH_ONLY)], "data_temp"
    if mode == "absl":
        return first + [C("data_temp = (data_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                        P("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
                        C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | data_in;"),
                        P("fetch_addr", pre_call="fetch_addr += 2;", then=BOTH)], "data_temp"
    # Indexed: the index word decoded twice around the read of the next opcode.
    return first + [C(disp_flags()), I(2),
                    C(f"loop_flag = data_in & 0x800; fetch_addr = index_ea({base}, data_in);"),
                    P("pc + 2", long_if="loop_flag", then=PREFETCH_ONLY),
                    C(f"ea_temp = fetch_addr; alu_result = data_in; alu_flags = {x_nz_word('data_in')}; pc += 4;")
                    ], "ea_temp"


def load(mode, size):
    pcrel = mode in ("pcdisp", "pcindex")
    read = P if pcrel else R
    address, ea = load_address(mode)
    set_pc = "" if mode in ("index", "pcindex") else " pc = fetch_addr;"
    take = "" if ea == "ea_temp" else f"ea_temp = {ea}; "
    body = [address,
            C(f"{take}loop_flag = ext_word == 0;{set_pc} fetch_addr = ea_temp + 2;"),
            read("ea_temp", then="data_in = bus_word;"), walk()]
    if size == "w":
        per = [C(f"ea_temp = fetch_addr; loop_flag = ext_word == 0; {REG} = sext16(data_in); fetch_addr += 2;"),
               read("ea_temp", then="data_in = bus_word;"), walk()]
    else:
        per = [C(f"{REG} = ({REG} & 0xFFFFu) | (uint32_t(data_in) << 16);"),
               read("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
               C(f"ea_temp = fetch_addr; loop_flag = ext_word == 0; {REG} = ({REG} & 0xFFFF0000u) | data_in;"
                 " fetch_addr += 2;"),
               read("ea_temp", then="data_in = bus_word;"), walk()]
    body += [LOOP("!loop_flag", per, passes=LISTS)]
    if mode == "postinc":
        body.append(C(f"{AN} = ea_temp;"))
    return body + close()


def store_address(mode):
    """The mask fetch and the extension words, up to the np before the writes."""
    if mode in ("ind", "predec"):
        unit = (f"fetch_addr = {AN};" if mode == "ind" else f"ea_temp = {AN}; fetch_addr = ea_temp - 2;")
        return [C("ext_word = op_const = data_in; loop_flag = ext_word == 0;"),
                P("fetch_addr", pre_call="pc = fetch_addr + 2; " + unit, then=PREFETCH_ONLY)]
    if mode == "index":
        return [C("ext_word = op_const = data_in;"),
                P("fetch_addr", pre_call="fetch_addr += 4;", then=BOTH),
                C("pc = fetch_addr; ea_temp = (ea_temp & 0xFFFF0000u) | data_in; " + disp_flags()), I(2),
                C(f"loop_flag = ext_word == 0; fetch_addr = index_ea({AN}, data_in);"),
                P("pc - 2", long_if="prefetch_word & 0x800", then=BOTH)]
    first = [C("ext_word = op_const = data_in; pc = fetch_addr;"), P("pc", then=BOTH)]
    if mode == "disp":
        return first + [C("ea_temp = sext16(data_in); loop_flag = ext_word == 0;"),
                        P("pc + 2", pre_call=f"pc += 4; fetch_addr = {AN} + ea_temp;", then=PREFETCH_ONLY)]
    if mode == "absw":
        return first + [C("ea_temp = sext16(data_in); loop_flag = ext_word == 0;"),
                        P("pc + 2", pre_call="pc += 4; fetch_addr = ea_temp;", then=BOTH)]
    return first + [C("ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                    P("pc + 2", then="data_in = bus_word;"),
                    C("ea_temp = (ea_temp & 0xFFFF0000u) | data_in; loop_flag = ext_word == 0;"),
                    P("pc + 4", pre_call="pc += 6; fetch_addr = ea_temp;", then=BOTH)]


def store(mode, size):
    down = mode == "predec"
    step = "ea_temp = fetch_addr; fetch_addr -= 2;" if down else "fetch_addr += 2;"
    last = C("loop_flag = ext_word == 0;")
    if size == "w":
        per = [last, W("fetch_addr", REG, pre_call=step)]
    elif down:
        per = [W("fetch_addr", REG, pre_call=step), last, W("fetch_addr", f"{REG} >> 16", pre_call=step)]
    else:
        per = [W("fetch_addr", f"{REG} >> 16", pre_call=step), last, W("fetch_addr", REG, pre_call=step)]
    body = [store_address(mode), walk(down), LOOP("!loop_flag", [per, walk(down)], passes=LISTS)]
    if down:
        body.append(C(f"{AN} = ea_temp;"))
    return body + close()


FORMS = []
for m, (sw, sl, base, lw, ll) in LOAD.items():
    FORMS.append(form(f"movem_w_{m}_list", load(m, "w"), state=sw, cycles=[base + 4 * n for n in LISTS], labels=lw))
    FORMS.append(form(f"movem_l_{m}_list", load(m, "l"), state=sl, cycles=[base + 8 * n for n in LISTS], labels=ll))
for m, (sw, sl, base, lw, ll) in STORE.items():
    FORMS.append(form(f"movem_w_list_{m}", store(m, "w"), state=sw, cycles=[base + 4 * n for n in LISTS], labels=lw))
    FORMS.append(form(f"movem_l_list_{m}", store(m, "l"), state=sl, cycles=[base + 8 * n for n in LISTS], labels=ll))
