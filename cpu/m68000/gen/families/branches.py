# Bcc, BRA, BSR and DBcc.
from dsl import C, I, IF, P, W, ADVANCE, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, form
from fragments import SP
from forms import CONDITIONS

FAMILY = "core"
COPY = "prefetch_word = data_in = bus_word;"


def bcc(cc_index, name, word):
    disp = "sext16(data_in)" if word else "sext16(op_const)"
    latch = "loop_flag = 1;" if cc_index == 0 else f"loop_flag = condition({cc_index});"
    l_taken, l_boundary = (6, 4) if word else (4, 2)
    taken = [C("fetch_addr += 2;"), P("fetch_addr - 2", then=COPY, label=l_taken)]
    if word:
        not_taken = [I(2), C("ext_word = op_const = data_in; pc += 2; fetch_addr = pc + 2;"),
                     P("pc", then=COPY, label=2)]
    else:
        not_taken = [I(2), C("fetch_addr = pc + 2;")]
    choice = taken if cc_index == 0 else [IF("loop_flag", taken, not_taken)]
    labels = [2, 4, 6] if word else [2, 4]
    if cc_index == 0:
        labels = [4, 6] if word else [2, 4]
    cycles = [10] if cc_index == 0 else ([10, 12] if word else [10, 8])
    return form(f"b{name}_{'w' if word else 'b'}", [
        C(f"{latch} fetch_addr = pc + {disp};"), I(2), choice, BOUNDARY(label=l_boundary),
    ], cycles=cycles, labels=labels)


def bsr(word):
    ret = "fetch_addr" if word else "pc"
    disp = "sext16(data_in)" if word else "sext16(op_const)"
    return form(f"bsr_{'w' if word else 'b'}", [
        C(f"ea_temp = {ret}; alu_result = uint16_t(ea_temp);"
          " alu_flags = uint16_t((sr & 0x10) | (alu_result == 0 ? 4 : ((alu_result >> 12) & 8)));"),
        I(2),
        C(f"{SP} -= 4; fetch_addr = {SP} + 2;"),
        W(SP, "ea_temp >> 16"),
        C(f"fetch_addr = pc + {disp};"),
        W(f"{SP} + 2", "ea_temp"),
        C("ext_word = op_const = data_in; pc = fetch_addr; fetch_addr += 2;"),
        P("pc", then=COPY),
        BOUNDARY(),
    ], cycles=[18], labels=[2, 4, 6, 8])


def dbcc(cc_index, name):
    dn = "regs[opcode & 7]"
    true_path = [I(2), C("fetch_addr = pc + 4;"), P("pc + 2", then=COPY, label=8), BOUNDARY(label=10)]
    false_path = [
        C(f"alu_aux = uint16_t({dn}); ea_temp = fetch_addr; alu_result = uint16_t(alu_aux - 1);"
          " alu_flags = uint16_t((alu_aux ? 0x11 : 0) | (alu_result == 0 ? 4 : ((alu_result >> 12) & 8))"
          " | ((alu_aux & ~alu_result & 0x8000) ? 2 : 0));"
          " loop_flag = alu_aux == 0 ? 4 : 0; pc += 2; fetch_addr = ea_temp + 2;"),
        P("ea_temp", then="prefetch_word = bus_word;", label=2),
        IF("loop_flag", [C("fetch_addr = pc + 2;"), P("pc", then=COPY, label=6)]),
        ADVANCE, SAMPLE, C(f"{dn} = ({dn} & 0xFFFF0000u) | alu_result;"), PREFETCH(label=4), DISPATCH,
    ]
    if cc_index == 0:
        body, labels, cycles = true_path, [8, 10], [12]
    elif cc_index == 1:
        body, labels, cycles = false_path, [2, 4, 6], [10, 14]
    else:
        body = [IF("loop_flag", true_path, false_path)]
        labels, cycles = [2, 4, 6, 8, 10], [10, 12, 14]
    latch = "" if cc_index == 1 else f"loop_flag = condition({cc_index}); "
    return form(f"db{name}_dn", [C(f"{latch}fetch_addr = pc + sext16(data_in);"), I(2), body],
                cycles=cycles, labels=labels)


FORMS = [bsr(True), bsr(False)]
for i, name in enumerate(["ra", None] + CONDITIONS[2:]):
    if name:
        FORMS += [bcc(i, name, True), bcc(i, name, False)]
for i, name in enumerate(CONDITIONS):
    FORMS.append(dbcc(i, name))
