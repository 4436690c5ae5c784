# Special states 0-9: reset, bus and address error, halted, interrupt, trace,
# illegal instruction, privilege violation, line A and line F.
from dsl import C, I, P, R, W, BUS, BOUNDARY, SAMPLE, special

FAMILY = "core"

DROP_TRACE = C("if ((pending_state & 0xFFFF) == 5) pending_state = 0;")
SSP = "regs[16]"


def new_pc_and_boundary(vector, vkind, first_kind):
    """Vector reads, the read at the new PC and the closing boundary."""
    return [
        R(vector, kind=vkind, then="ea_temp = uint32_t(bus_word) << 16;"),
        R(f"({vector}) + 2", kind=vkind, then="ea_temp |= bus_word;"),
        P("ea_temp", kind=first_kind, then="prefetch_word = data_in = bus_word; fetch_addr = ea_temp + 2;"),
        I(2),
        BOUNDARY(kind=0x1A),
    ]


def group0(vector):
    return [
        C("fault_status = uint16_t(((sr >> 11) & 4) | access_kind); ea_temp = bus_addr; op_const = sr;"),
        I(2), C("enter_supervisor();"), I(2), DROP_TRACE,
        W(f"{SSP} - 2", "pc", kind=0x29),
        W(f"{SSP} - 6", "op_const", kind=0x29),
        W(f"{SSP} - 4", "pc >> 16", kind=0x29),
        W(f"{SSP} - 8", "decoded_word", kind=0x29),
        W(f"{SSP} - 10", "ea_temp", kind=0x29),
        W(f"{SSP} - 14", "(decoded_word & 0xFFE0) | fault_status", kind=0x29),
        W(f"{SSP} - 12", "ea_temp >> 16", kind=0x29),
        C(f"{SSP} -= 14;"),
        new_pc_and_boundary(vector, 0x39, 0x3A),
    ]


def group12(vector):
    return [
        C("op_const = sr; fetch_addr = pc - 2;"), I(2), C("enter_supervisor(); pc -= 2;"), I(2), DROP_TRACE,
        W(f"{SSP} - 2", "pc", kind=0x09),
        W(f"{SSP} - 6", "op_const", kind=0x09),
        W(f"{SSP} - 4", "pc >> 16", kind=0x09),
        C(f"{SSP} -= 6;"),
        new_pc_and_boundary(vector, 0x19, 0x1A),
    ]


FORMS = [
    special(0, "reset_exception", [
        I(2), C("decoded_word = opcode_word;"), SAMPLE, C("decode_constant(); if (sr & 0x8000) pending_state = 5;"),
        I(4), C("enter_supervisor(); sr |= 0x0700; update_irq();"), I(2),
        P("0", kind=0x3A, then="regs[16] = (regs[16] & 0xFFFF) | (uint32_t(bus_word) << 16);"),
        P("2", kind=0x3A, then="regs[16] = (regs[16] & 0xFFFF0000u) | bus_word; enter_supervisor();"),
        DROP_TRACE,
        P("4", kind=0x3A, then="ea_temp = uint32_t(bus_word) << 16;"),
        P("6", kind=0x3A, then="ea_temp |= bus_word;"),
        P("ea_temp", kind=0x3A, then="prefetch_word = data_in = bus_word; fetch_addr = ea_temp + 2;"),
        I(2),
        BOUNDARY(kind=0x1A),
    ], cycles=[34], labels=[2, 4, 6, 8, 10, 12]),
    special(1, "bus_error_exception", group0("8"), cycles=[50], labels=list(range(2, 24, 2))),
    special(2, "address_error_exception", group0("12"), cycles=[50], labels=list(range(2, 24, 2))),
    special(3, "halted", [C("cycles_left = 0;")], cycles=[0], labels=[]),
    # The saved SR waits in alu_aux: decode_constant rewrites op_const
    # before the SR is pushed.
    special(4, "interrupt_exception", [
        C("alu_aux = sr; fetch_addr = pc - 2;"), I(2),
        C("enter_supervisor(); pc -= 2; sr = uint16_t((sr & 0xF8FF) | ((pending_state >> 16) & 0x0700)); update_irq();"),
        I(4),
        W(f"{SSP} - 2", "pc", kind=0x09),
        BUS("r", "w", "cpu_space", 0x1B, "0xFFFFFFF0u | ((pending_state >> 23) & 0x0E)",
            pre_call="ack_interrupt();", then="vector_address();"),
        C("prefetch_word = opcode_word = decoded_word = bus_word;"), I(2), SAMPLE,
        C("decode_constant();"), I(2),
        W(f"{SSP} - 6", "alu_aux", kind=0x09),
        W(f"{SSP} - 4", "pc >> 16", kind=0x09),
        C(f"{SSP} -= 6;"),
        new_pc_and_boundary("vector_addr", 0x19, 0x1A),
    ], cycles=[44], labels=list(range(2, 18, 2))),
    special(5, "trace_exception", group12("36"), cycles=[34], labels=list(range(2, 16, 2))),
    special(6, "illegal_exception", group12("16"), cycles=[34], labels=list(range(2, 16, 2))),
    special(7, "privilege_violation_exception", group12("32"), cycles=[34], labels=list(range(2, 16, 2))),
    special(8, "line_a_exception", group12("40"), cycles=[34], labels=list(range(2, 16, 2))),
    special(9, "line_f_exception", group12("44"), cycles=[34], labels=list(range(2, 16, 2))),
]
