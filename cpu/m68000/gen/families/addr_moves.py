# MOVEP, LEA, PEA, EXG, EXT and SWAP.
from dsl import C, I, P, W, WB, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, form
from fragments import (AN, AX, DN, DX, SP, BYTE_VALUE, byte_read, disp_flags, nz_byte, set_ccr, walk,
                       x_nz_word)

FAMILY = "move_misc"
BOTH = "prefetch_word = data_in = bus_word;"
HALF_END = "decode_constant(); if (sr & 0x8000) pending_state = 5;"
FORMS = []


# ---- MOVEP: alternate bytes at d16(An), high-order byte first ----

def movep(size, to_memory):
    dn = DX
    count = 2 if size == "w" else 4
    body = [C(f"fetch_addr = {AN} + sext16(data_in);"),
            P("pc + 2", then=BOTH + (" opcode_word = prefetch_word;" if to_memory and size == "w" else ""))]
    for i in range(count):
        last = i == count - 1
        advance = "fetch_addr = pc + 4;" if last else "fetch_addr += 2;"
        if to_memory:
            if size == "l" and i == 2:
                body.append(C("opcode_word = prefetch_word;"))
            body.append(WB("fetch_addr", f"{dn} >> {8 * (count - 1 - i)}", pre_call=advance))
        else:
            if last:
                advance += " opcode_word = prefetch_word;"
            half = f"data_in = uint16_t((data_in & 0x00FF) | ({BYTE_VALUE} << 8));" if i % 2 == 0 else \
                f"data_in = uint16_t((data_in & 0xFF00) | ({BYTE_VALUE} & 0xFF));"
            if size == "l" and i == 1:
                half += f" {dn} = ({dn} & 0xFFFFu) | (uint32_t(data_in) << 16);"
            body.append(byte_read("fetch_addr", then=half))
            body[-1].pre_call = advance
    if to_memory:
        body.append(BOUNDARY())
    else:
        body += [C(f"pc = fetch_addr; {dn} = ({dn} & 0xFFFF0000u) | data_in; fetch_addr += 2;"),
                 SAMPLE, PREFETCH(), DISPATCH]
    return body


FORMS += [
    form("movep_w_disp_dn", movep("w", False), state=37, cycles=[16], labels=[2, 4, 6, 8]),
    form("movep_l_disp_dn", movep("l", False), state=49, cycles=[24], labels=[2, 4, 6, 8, 10, 12]),
    form("movep_w_dn_disp", movep("w", True), state=58, cycles=[16], labels=[2, 4, 6, 8]),
    form("movep_l_dn_disp", movep("l", True), state=67, cycles=[24], labels=[2, 4, 6, 8, 10, 12]),
]


# ---- LEA and PEA over the seven control modes ----

MODES = ["ind", "disp", "index", "absw", "absl", "pcdisp", "pcindex"]
LEA = {"ind": (580, 4, [2]), "disp": (581, 8, [2, 4]), "index": (582, 12, [2, 4, 6]),
       "absw": (583, 8, [2, 4]), "absl": (584, 12, [2, 4, 6]), "pcdisp": (585, 8, [2, 4]),
       "pcindex": (586, 12, [2, 4, 6])}
PEA = {"ind": (690, 12, [2, 4, 6]), "disp": (691, 16, [2, 4, 6, 8]), "index": (692, 20, [2, 4, 6, 8, 10]),
       "absw": (693, 16, [2, 4, 6, 8]), "absl": (694, 20, [2, 4, 6, 8, 10]), "pcdisp": (695, 16, [2, 4, 6, 8]),
       "pcindex": (696, 20, [2, 4, 6, 8, 10])}


def base_of(mode):
    return "pc" if mode.startswith("pc") else AN


def index_address(mode):
    """The brief extension word's first decode, its n and the address into fetch_addr."""
    return [C(disp_flags()), I(2),
            C(f"loop_flag = prefetch_word & 0x800; fetch_addr = index_ea({base_of(mode)}, prefetch_word);")]


def lea(mode):
    ad = AX
    if mode == "ind":
        return [C(f"ea_temp = {AN}; {ad} = ea_temp; ext_word = data_in;"), BOUNDARY()]
    if mode in ("disp", "absw", "pcdisp"):
        ea = "sext16(data_in)" if mode == "absw" else f"{base_of(mode)} + sext16(data_in)"
        return [C(f"{ad} = {ea};"), P("fetch_addr", pre_call="fetch_addr += 2;"),
                C("prefetch_word = bus_word;"), BOUNDARY()]
    if mode == "absl":
        return [C(f"{ad} = ({ad} & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
                C(f"{ad} = ({ad} & 0xFFFF0000u) | data_in;"),
                P("fetch_addr", pre_call="pc = fetch_addr; fetch_addr += 2;"),
                C("prefetch_word = data_in = bus_word;"), BOUNDARY()]
    return [index_address(mode), P("pc + 2", long_if="loop_flag", then=BOTH), walk(),
            C(f"{ad} = fetch_addr; fetch_addr = pc + 4;"), I(2), BOUNDARY()]


def push(low):
    """PEA's two stack writes: the high word at A7 - 4 (A7 lowered in that step), then the low word."""
    return [W("fetch_addr", "ea_temp >> 16", pre_call=f"{SP} -= 4; fetch_addr = {SP} + 2;"),
            SAMPLE, W("fetch_addr", low, pre_call="fetch_addr = pc + 2;")]


LOW_FLAGS = f"alu_result = uint16_t(ea_temp); alu_flags = {x_nz_word('ea_temp')};"


def pea(mode):
    to_stack = f"fetch_addr = {SP} - 4;"
    if mode == "ind":
        return [C(f"ea_temp = {AN}; {LOW_FLAGS} opcode_word = prefetch_word; pc = fetch_addr;"),
                P("pc", pre_call=to_stack, then=BOTH), push("alu_result"), DISPATCH]
    if mode in ("disp", "pcdisp"):
        return [C(f"ea_temp = {base_of(mode)}; alu_result = data_in; alu_flags = {x_nz_word('data_in')};"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then="prefetch_word = data_in = opcode_word = bus_word;"),
                C(f"pc = fetch_addr; ea_temp += sext16(alu_result); {LOW_FLAGS}"),
                P("pc", pre_call=to_stack, then=BOTH), push("alu_result"), DISPATCH]
    if mode in ("index", "pcindex"):
        return [index_address(mode), P("pc + 2", long_if="loop_flag", then=BOTH), walk(),
                C(f"opcode_word = prefetch_word; ea_temp = fetch_addr; {LOW_FLAGS}"), I(2),
                C("pc += 4;"), P("pc", pre_call=to_stack, then=BOTH), push("alu_result"), DISPATCH]
    # The absolute forms push before their closing prefetch, across a half boundary.
    if mode == "absw":
        lead = [C("ea_temp = sext16(data_in); pc = fetch_addr;"),
                P("pc", pre_call=to_stack, then="prefetch_word = bus_word;")]
    else:
        lead = [C("ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"),
                P("fetch_addr", pre_call="fetch_addr += 2;", then="data_in = bus_word;"),
                C("ea_temp = (ea_temp & 0xFFFF0000u) | data_in; pc = fetch_addr;"),
                P("pc", pre_call=to_stack, then="prefetch_word = bus_word;")]
    return lead + [push("ea_temp"), C(HALF_END), BOUNDARY()]


for m in MODES:
    st, cyc, lab = LEA[m]
    FORMS.append(form(f"lea_{m}_an", lea(m), state=st, cycles=[cyc], labels=lab))
    st, cyc, lab = PEA[m]
    FORMS.append(form(f"pea_{m}", pea(m), state=st, cycles=[cyc], labels=lab))


# ---- EXG, EXT and SWAP ----

def exg(rx, ry):
    return [C(f"pc = fetch_addr; opcode_word = prefetch_word; bit_temp = uint8_t({rx}); ea_temp = {rx};"
              f" fetch_addr = {ry}; {rx} = fetch_addr; {ry} = ea_temp;"),
            PREFETCH(), C("fetch_addr = pc + 2;"), SAMPLE, I(2), DISPATCH]


R = DN
FORMS += [
    form("exg_dn_dn", exg(DX, DN), state=1317, cycles=[6], labels=[2]),
    form("exg_an_an", exg(AX, AN), state=1318, cycles=[6], labels=[2]),
    form("exg_dn_an", exg(DX, AN), state=1326, cycles=[6], labels=[2]),
    form("ext_w_dn", [C(f"alu_flags = uint16_t({nz_byte(R)}); alu_result = uint16_t(sext8({R})); {set_ccr()}"
                        f" {R} = ({R} & 0xFFFF0000u) | alu_result;"), BOUNDARY()],
         state=697, cycles=[4], labels=[2]),
    form("ext_l_dn", [C(f"ea_temp = sext16({R}); alu_flags = {x_nz_word(R)}; alu_result = uint16_t({R});"
                        f" {set_ccr()} {R} = ea_temp;"), BOUNDARY()],
         state=704, cycles=[4], labels=[2]),
    form("swap_dn", [C(f"alu_aux = alu_result = uint16_t({R}); ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(alu_aux) << 16);"
                       f" alu_flags = {x_nz_word(R)};"
                       f" sr = uint16_t((sr & 0xFFF0) | ((alu_aux & 0x8000) ? 8 : 0) | ({R} == 0 ? 4 : 0));"
                       f" {R} = ({R} >> 16) | (uint32_t(alu_aux) << 16);"), BOUNDARY()],
         state=689, cycles=[4], labels=[2]),
]
