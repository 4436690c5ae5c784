# RTS, RTR, LINK and UNLK.
from dsl import C, P, R, W, BOUNDARY, form
from fragments import AN, SP

FAMILY = "core"

TARGET = P("ea_temp", then="prefetch_word = opcode_word = bus_word; fetch_addr = ea_temp + 2;")

FORMS = [
    form("rts", [
        R(SP, then="ea_temp = uint32_t(bus_word) << 16;"),
        R(f"{SP} + 2", then="ea_temp |= bus_word;"),
        C(f"{SP} += 4;"),
        TARGET, BOUNDARY(),
    ], state=768, cycles=[16], labels=[2, 4, 6, 8]),
    form("rtr", [
        R(SP, then="alu_aux = bus_word;"),
        R(f"{SP} + 2", then="ea_temp = uint32_t(bus_word) << 16;"),
        C(f"{SP} += 6; sr = uint16_t((sr & 0xA700) | (alu_aux & 0x1F));"),
        R(f"{SP} - 2", then="ea_temp |= bus_word;"),
        TARGET, BOUNDARY(),
    ], state=770, cycles=[20], labels=[2, 4, 6, 8, 10]),
    form("link_an", [
        C("data_temp = sext16(prefetch_word); pc = fetch_addr + 2;"),
        P("fetch_addr", then="prefetch_word = opcode_word = bus_word; fetch_addr = pc;"),
        # An is pushed as it stands after the stack pointer moved, so LINK A7
        # pushes the lowered A7 as the 68000 does.
        C(f"{SP} -= 4; ea_temp = {AN}; {AN} = {SP};"),
        W(AN, "ea_temp >> 16"),
        W(f"{AN} + 2", "ea_temp"),
        C(f"{SP} = {AN} + data_temp;"),
        BOUNDARY(),
    ], state=760, cycles=[16], labels=[2, 4, 6, 8]),
    form("unlk_an", [
        C("pc = fetch_addr;"),
        R(AN, then="ea_temp = uint32_t(bus_word) << 16;"),
        R(f"{AN} + 2", then="ea_temp |= bus_word;"),
        C(f"{SP} = {AN} + 4; {AN} = ea_temp;"),
        BOUNDARY(),
    ], state=761, cycles=[12], labels=[2, 4, 6]),
]
