# NOP, STOP, RESET, TRAP, TRAPV and RTE.
from dsl import C, I, IF, P, R, W, ADVANCE, SAMPLE, BOUNDARY, PREFETCH, DISPATCH, form
from fragments import SP

FAMILY = "core"


def frame_and_vector(pushed_pc, vector):
    """The frame of an exception taken by an instruction, with the instruction's kinds."""
    return [
        W("regs[16] - 2", f"{pushed_pc}"),
        W("regs[16] - 6", "op_const"),
        W("regs[16] - 4", f"({pushed_pc}) >> 16"),
        C("regs[16] -= 6;"),
        R(vector, then="ea_temp = uint32_t(bus_word) << 16;"),
        R(f"({vector}) + 2", then="ea_temp |= bus_word;"),
        P("ea_temp", then="prefetch_word = data_in = bus_word; fetch_addr = ea_temp + 2;"),
        I(2),
        BOUNDARY(),
    ]


FORMS = [
    form("nop", BOUNDARY(), state=765, cycles=[4], labels=[2]),
    form("stop", [
        C("decoded_word = opcode_word;"), SAMPLE,
        C("ext_word = op_const = data_in; fetch_addr += 2; alu_result = 0;"), I(2), SAMPLE,
        C("pc = fetch_addr;"),
        C("sr = alu_flags = uint16_t(data_in & 0xA71F); select_stack(); update_irq();"),
        C("fetch_addr -= 2;"), I(2),
        C("state = pending_state ? uint16_t(pending_state) : uint16_t(decode_entries[decoded_word]); step = 0;"),
    ], state=766, privileged=True, cycles=[4], labels=[]),
    form("reset", [
        SAMPLE,
        C("ext_word = op_const = data_in; pc = fetch_addr; alu_flags = uint16_t((sr & 0x10) | 4);"
          " alu_result = 0; opcode_word = prefetch_word;"),
        I(128), C("loop_flag = 1;"),
        BOUNDARY(),
    ], state=764, privileged=True, cycles=[132], labels=[2]),
    form("trap", [
        C("op_const = sr; fetch_addr = pc - 2;"), I(2), C("enter_supervisor();"), I(2),
        frame_and_vector("pc", "0x80 + ((decoded_word & 15) << 2)"),
    ], state=759, cycles=[34], labels=list(range(2, 16, 2))),
    form("trapv", [
        C("loop_flag = (sr >> 1) & 1;"),
        IF("loop_flag", [
            ADVANCE,
            PREFETCH(label=4),
            C("alu_aux = data_in; op_const = sr; enter_supervisor();"),
            frame_and_vector("pc - 2", "28"),
        ], [
            ADVANCE, SAMPLE, PREFETCH(label=2), C("alu_aux = data_in; op_const = sr;"), DISPATCH,
        ]),
    ], state=769, cycles=[4, 34], labels=list(range(2, 20, 2))),
    form("rte", [
        R(SP, then="new_sr = alu_flags = uint16_t(bus_word & 0xA71F);"),
        R(f"{SP} + 2", then="ea_temp = uint32_t(bus_word) << 16;"),
        C(f"{SP} += 6;"),
        R(f"{SP} - 2", then="", pre_check="ea_temp |= bus_word; sr = new_sr; select_stack(); update_irq();"),
        P("ea_temp", then="prefetch_word = data_in = bus_word; fetch_addr = ea_temp + 2;"),
        BOUNDARY(),
    ], state=767, privileged=True, cycles=[20], labels=[2, 4, 6, 8, 10]),
]
