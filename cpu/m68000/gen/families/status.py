# MOVE from SR, MOVE to CCR, MOVE to SR and MOVE USP.
from dsl import C, I, P, R, W, ADVANCE, SAMPLE, PREFETCH, DISPATCH, form
from fragments import AN, DN, operand_ea, read_operand

FAMILY = "core"
DST = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]
SRC = DST + ["pcdisp", "pcindex", "imm"]
# Bus cycles of the effective-address fetch per mode (the index's first read
# takes the long label).
EXT_READS = {"dn": 0, "ind": 0, "postinc": 0, "predec": 0, "disp": 1, "index": 1, "absw": 1,
             "absl": 2, "pcdisp": 1, "pcindex": 1, "imm": 1}
EA_IDLE = {"predec": 2, "index": 2, "pcindex": 2}
LONG = ("index", "pcindex")

TAIL_A = C("opcode_word = prefetch_word; pc = fetch_addr;")
# pc at the operand access, which an address error there pushes: the word
# after the opcode, moved past the address words of abs.W and abs.L and one
# word on for -(An).
FAULT_PC = {"predec": [C("pc = fetch_addr;")], "absw": [C("pc = fetch_addr - 2;")],
            "absl": [C("pc = fetch_addr - 2;")]}
TAIL_C = [SAMPLE, C("fetch_addr = pc + 2;")]


def labels(n, mode):
    out = list(range(2, 2 * n + 2, 2))
    return out + [2 * n + 2] if mode in LONG else out


FORMS = [form("move_w_sr_dn", [
    C(f"{DN} = ({DN} & 0xFFFF0000u) | sr;"),
    TAIL_A, PREFETCH(), TAIL_C, I(2), DISPATCH,
], state=561, cycles=[6], labels=[2])]

for i, m in enumerate(DST[1:]):
    n = EXT_READS[m] + 3
    FORMS.append(form(f"move_w_sr_{m}", [
        operand_ea(m), FAULT_PC.get(m, []), R("ea_temp"),
        TAIL_A, PREFETCH(), TAIL_C,
        W("ea_temp", "sr"),
        DISPATCH,
    ], state=562 + i, cycles=[4 * n + EA_IDLE.get(m, 0)], labels=labels(n, m)))

CCR_WRITE = [C("sr = uint16_t((sr & 0xA700) | (alu_aux & 0x1F));"), I(4)]
SR_WRITE = [I(2), C("sr = uint16_t(alu_aux & 0xA71F); select_stack(); update_irq();"), I(2)]
REFILL = [
    P("fetch_addr - 2", then="prefetch_word = data_in = opcode_word = decoded_word = bus_word;"
      " pc = bus_addr + 2; fetch_addr = pc + 2;"),
    SAMPLE, PREFETCH(), DISPATCH,
]


def value_of(m):
    if m == "dn":
        return [C(f"alu_aux = uint16_t({DN});")]
    if m == "imm":
        return [operand_ea(m, imm_to="alu_aux")]
    return [operand_ea(m), FAULT_PC.get(m, []), read_operand(m), C("alu_aux = bus_word;")]


for target, base, write in (("ccr", 635, CCR_WRITE), ("sr", 670, SR_WRITE)):
    for i, m in enumerate(SRC):
        n = EXT_READS[m] + (0 if m in ("dn", "imm") else 1) + 2
        FORMS.append(form(f"move_w_{m}_{target}", [value_of(m), write, REFILL],
                          state=base + i, privileged=(target == "sr"),
                          cycles=[4 * n + 4 + EA_IDLE.get(m, 0)], labels=labels(n, m)))

FORMS += [
    form("move_l_an_usp", [ADVANCE, SAMPLE, C(f"regs[15] = {AN};"), PREFETCH(), DISPATCH],
         state=762, privileged=True, cycles=[4], labels=[2]),
    form("move_l_usp_an", [ADVANCE, SAMPLE, C(f"{AN} = regs[15];"), PREFETCH(), DISPATCH],
         state=763, privileged=True, cycles=[4], labels=[2]),
]
