# The catalogue of every 68000 instruction form: stem, pattern and family.
# States are numbered from the patterns; descriptions only add bodies.

EA_MODES = {
    # name: (mode, reg or None when the register field is free)
    "dn": (0, None), "an": (1, None), "ind": (2, None), "postinc": (3, None),
    "predec": (4, None), "disp": (5, None), "index": (6, None),
    "absw": (7, 0), "absl": (7, 1), "pcdisp": (7, 2), "pcindex": (7, 3), "imm": (7, 4),
}

ALTERABLE = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]
MEM_ALTERABLE = ALTERABLE[1:]
DATA_SRC = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl", "pcdisp", "pcindex", "imm"]
ALL_SRC = ["dn", "an"] + DATA_SRC[1:]
CONTROL = ["ind", "disp", "index", "absw", "absl", "pcdisp", "pcindex"]
CONDITIONS = ["t", "f", "hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"]
SIZES = {"b": 0, "w": 1, "l": 2}

# Family keys, in the order of the subsystems that build them.
FAMILIES = {
    "core": "system and program control",
    "move_misc": "MOVE.B, MOVEM, MOVEP, LEA, PEA, EXG, EXT, SWAP",
    "move_w": "MOVE.W, MOVEA.W",
    "move_l": "MOVE.L, MOVEA.L, MOVEQ",
    "add": "ADD, ADDA, ADDI, ADDQ, ADDX",
    "sub": "SUB, SUBA, SUBI, SUBQ, SUBX",
    "cmp": "CMP, CMPA, CMPI, CMPM, TST, CHK",
    "muldiv": "MULU, MULS, DIVU, DIVS",
    "logic": "AND, OR, EOR",
    "immbit": "ORI, ANDI, EORI, BTST, BCHG, BCLR, BSET",
    "negbcd": "NEGX, CLR, NEG, NOT, NBCD, TAS, ABCD, SBCD",
    "shift": "ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR",
    "scc": "Scc",
}


class Form:
    def __init__(self, stem, value, mask, family):
        self.stem, self.value, self.mask, self.family = stem, value, mask, family
        self.state = None


def ea(name, shift=0):
    """Value bits and mask bits of one effective-address field."""
    mode, reg = EA_MODES[name]
    if reg is None:
        return (mode << 3) << shift, (0x38) << shift
    return ((mode << 3) | reg) << shift, 0x3F << shift


def dst_ea(name):
    """MOVE destination field: register in bits 9-11, mode in 6-8."""
    mode, reg = EA_MODES[name]
    if reg is None:
        return mode << 6, 0x1C0
    return (mode << 6) | (reg << 9), 0xFC0


def build():
    forms = []

    def add(stem, value, mask, family):
        forms.append(Form(stem, value & 0xFFFF, mask & 0xFFFF, family))

    def ea_form(stem, base, base_mask, mode, family, shift=0):
        v, m = ea(mode, shift)
        add(stem, base | v, base_mask | m, family)

    R2 = 0xF1C0   # opcode mask with the second register field free, ea field zero
    FIX = 0xFFC0  # opcode mask with everything but the ea field fixed

    # Line 0: immediate logic/arithmetic, bit operations, MOVEP.
    for mn, base, fam in (("ori", 0x0000, "immbit"), ("andi", 0x0200, "immbit"), ("subi", 0x0400, "sub"),
                          ("addi", 0x0600, "add"), ("eori", 0x0A00, "immbit"), ("cmpi", 0x0C00, "cmp")):
        for sz, sv in SIZES.items():
            for d in ALTERABLE:
                ea_form(f"{mn}_{sz}_imm_{d}", base | sv << 6, FIX, d, fam)
            if mn in ("ori", "andi", "eori") and sz == "b":
                add(f"{mn}_b_imm_ccr", base | 0x3C, 0xFFFF, fam)
            if mn in ("ori", "andi", "eori") and sz == "w":
                add(f"{mn}_w_imm_sr", base | 0x7C, 0xFFFF, fam)
    for mn, dyn, sta in (("btst", 0x0100, 0x0800), ("bchg", 0x0140, 0x0840),
                         ("bclr", 0x0180, 0x0880), ("bset", 0x01C0, 0x08C0)):
        dsts = ALTERABLE + (["pcdisp", "pcindex"] if mn == "btst" else [])
        for d in dsts:
            ea_form(f"{mn}_dn_{d}", dyn, R2, d, "immbit")
            ea_form(f"{mn}_imm_{d}", sta, FIX, d, "immbit")
        if mn == "btst":
            ea_form("btst_dn_imm", dyn, R2, "imm", "immbit")
    for sz, mem_to_reg, reg_to_mem in (("w", 0x0108, 0x0188), ("l", 0x0148, 0x01C8)):
        add(f"movep_{sz}_disp_dn", mem_to_reg, 0xF1F8, "move_misc")
        add(f"movep_{sz}_dn_disp", reg_to_mem, 0xF1F8, "move_misc")

    # Lines 1-3: MOVE and MOVEA.
    move_srcs = {"b": DATA_SRC, "w": ALL_SRC, "l": ALL_SRC}
    move_fam = {"b": "move_misc", "w": "move_w", "l": "move_l"}
    for sz, line in (("b", 0x1000), ("l", 0x2000), ("w", 0x3000)):
        for s in move_srcs[sz]:
            sv, sm = ea(s)
            for d in ALTERABLE:
                dv, dm = dst_ea(d)
                add(f"move_{sz}_{s}_{d}", line | sv | dv, 0xF000 | sm | dm, move_fam[sz])
            if sz != "b":
                add(f"movea_{sz}_{s}_an", line | 0x0040 | sv, 0xF1C0 | sm, move_fam[sz])

    # Line 4: miscellaneous.
    for mn, base, fam in (("negx", 0x4000, "negbcd"), ("clr", 0x4200, "negbcd"), ("neg", 0x4400, "negbcd"),
                          ("not", 0x4600, "negbcd"), ("tst", 0x4A00, "cmp")):
        for sz, sv in SIZES.items():
            for d in ALTERABLE:
                ea_form(f"{mn}_{sz}_{d}", base | sv << 6, FIX, d, fam)
    for d in ALTERABLE:
        ea_form(f"move_w_sr_{d}", 0x40C0, FIX, d, "core")
    for s in DATA_SRC:
        ea_form(f"chk_{s}_dn", 0x4180, R2, s, "cmp")
        ea_form(f"move_w_{s}_ccr", 0x44C0, FIX, s, "core")
        ea_form(f"move_w_{s}_sr", 0x46C0, FIX, s, "core")
    for s in CONTROL:
        ea_form(f"lea_{s}_an", 0x41C0, R2, s, "move_misc")
        ea_form(f"pea_{s}", 0x4840, FIX, s, "move_misc")
        ea_form(f"jsr_{s}", 0x4E80, FIX, s, "core")
        ea_form(f"jmp_{s}", 0x4EC0, FIX, s, "core")
    for d in ALTERABLE:
        ea_form(f"nbcd_{d}", 0x4800, FIX, d, "negbcd")
        ea_form(f"tas_{d}", 0x4AC0, FIX, d, "negbcd")
    add("swap_dn", 0x4840, 0xFFF8, "move_misc")
    add("ext_w_dn", 0x4880, 0xFFF8, "move_misc")
    add("ext_l_dn", 0x48C0, 0xFFF8, "move_misc")
    for sz, sv in (("w", 0), ("l", 0x40)):
        for d in ("ind", "predec", "disp", "index", "absw", "absl"):
            ea_form(f"movem_{sz}_list_{d}", 0x4880 | sv, FIX, d, "move_misc")
        for s in ("ind", "postinc", "disp", "index", "absw", "absl", "pcdisp", "pcindex"):
            ea_form(f"movem_{sz}_{s}_list", 0x4C80 | sv, FIX, s, "move_misc")
    add("trap", 0x4E40, 0xFFF0, "core")
    add("link_an", 0x4E50, 0xFFF8, "core")
    add("unlk_an", 0x4E58, 0xFFF8, "core")
    add("move_l_an_usp", 0x4E60, 0xFFF8, "core")
    add("move_l_usp_an", 0x4E68, 0xFFF8, "core")
    for i, mn in enumerate(("reset", "nop", "stop", "rte", None, "rts", "trapv", "rtr")):
        if mn:
            add(mn, 0x4E70 + i, 0xFFFF, "core")

    # Line 5: ADDQ, SUBQ, Scc, DBcc.
    for mn, base, fam in (("addq", 0x5000, "add"), ("subq", 0x5100, "sub")):
        for sz, sv in SIZES.items():
            dsts = ALTERABLE if sz == "b" else ["dn", "an"] + ALTERABLE[1:]
            for d in dsts:
                ea_form(f"{mn}_{sz}_quick_{d}", base | sv << 6, R2, d, fam)
    for i, cc in enumerate(CONDITIONS):
        for d in ALTERABLE:
            ea_form(f"s{cc}_{d}", 0x50C0 | i << 8, FIX, d, "scc")
        add(f"db{cc}_dn", 0x50C8 | i << 8, 0xFFF8, "core")

    # Line 6: branches (word form first at equal values).
    for i, cc in enumerate(["ra", "sr"] + CONDITIONS[2:]):
        add(f"b{cc}_w", 0x6000 | i << 8, 0xFFFF, "core")
        add(f"b{cc}_b", 0x6000 | i << 8, 0xFF00, "core")

    # Line 7: MOVEQ.
    add("moveq_quick_dn", 0x7000, 0xF100, "move_l")

    # Lines 8, 9, B, C, D.
    def two_operand(mn, line, fam, sizes_with_an):
        for sz, sv in SIZES.items():
            for s in DATA_SRC:
                ea_form(f"{mn}_{sz}_{s}_dn", line | sv << 6, R2, s, fam)
            if sz in sizes_with_an:
                ea_form(f"{mn}_{sz}_an_dn", line | sv << 6, R2, "an", fam)
            if mn != "cmp":
                for d in MEM_ALTERABLE:
                    ea_form(f"{mn}_{sz}_dn_{d}", line | 0x100 | sv << 6, R2, d, fam)

    two_operand("or", 0x8000, "logic", ())
    two_operand("sub", 0x9000, "sub", ("w", "l"))
    two_operand("cmp", 0xB000, "cmp", ("w", "l"))
    two_operand("and", 0xC000, "logic", ())
    two_operand("add", 0xD000, "add", ("w", "l"))
    for mn, base, fam in (("divu", 0x80C0, "muldiv"), ("divs", 0x81C0, "muldiv"),
                          ("mulu", 0xC0C0, "muldiv"), ("muls", 0xC1C0, "muldiv")):
        for s in DATA_SRC:
            ea_form(f"{mn}_{s}_dn", base, R2, s, fam)
    for mn, base in (("suba", 0x90C0), ("cmpa", 0xB0C0), ("adda", 0xD0C0)):
        fam = {"suba": "sub", "cmpa": "cmp", "adda": "add"}[mn]
        for sz, sv in (("w", 0), ("l", 0x100)):
            for s in ALL_SRC:
                ea_form(f"{mn}_{sz}_{s}_an", base | sv, R2, s, fam)
    for mn, base, fam in (("sbcd", 0x8100, "negbcd"), ("abcd", 0xC100, "negbcd")):
        add(f"{mn}_dn_dn", base, 0xF1F8, fam)
        add(f"{mn}_predec_predec", base | 8, 0xF1F8, fam)
    for mn, base, fam in (("subx", 0x9100, "sub"), ("addx", 0xD100, "add")):
        for sz, sv in SIZES.items():
            add(f"{mn}_{sz}_dn_dn", base | sv << 6, 0xF1F8, fam)
            add(f"{mn}_{sz}_predec_predec", base | sv << 6 | 8, 0xF1F8, fam)
    for sz, sv in SIZES.items():
        for d in ALTERABLE:
            ea_form(f"eor_{sz}_dn_{d}", 0xB100 | sv << 6, R2, d, "logic")
        add(f"cmpm_{sz}_postinc_postinc", 0xB108 | sv << 6, 0xF1F8, "cmp")
    add("exg_dn_dn", 0xC140, 0xF1F8, "move_misc")
    add("exg_an_an", 0xC148, 0xF1F8, "move_misc")
    add("exg_dn_an", 0xC188, 0xF1F8, "move_misc")

    # Line E: shifts and rotates.
    for t, (r, l) in enumerate((("asr", "asl"), ("lsr", "lsl"), ("roxr", "roxl"), ("ror", "rol"))):
        for d, mn in ((0, r), (1, l)):
            for sz, sv in SIZES.items():
                add(f"{mn}_{sz}_quick_dn", 0xE000 | d << 8 | sv << 6 | t << 3, 0xF1F8, "shift")
                add(f"{mn}_{sz}_dn_dn", 0xE020 | d << 8 | sv << 6 | t << 3, 0xF1F8, "shift")
                if sz == "w":
                    for m in MEM_ALTERABLE:
                        ea_form(f"{mn}_w_{m}", 0xE0C0 | t << 9 | d << 8, FIX, m, "shift")

    # Word-displacement branches sort before the byte forms of the same value.
    forms.sort(key=lambda f: (f.value, 0 if f.mask == 0xFFFF else 1))
    for i, f in enumerate(forms):
        f.state = 10 + i
    return forms


LANDMARKS = {
    "ori_b_imm_dn": 10, "trap": 759, "link_an": 760, "unlk_an": 761, "move_l_an_usp": 762,
    "move_l_usp_an": 763, "reset": 764, "nop": 765, "stop": 766, "rte": 767, "rts": 768,
    "trapv": 769, "rtr": 770, "jsr_ind": 771, "jsr_pcindex": 777, "jmp_ind": 778,
    "jmp_pcindex": 784, "bra_w": 981, "bra_b": 982, "bsr_w": 983, "bsr_b": 984,
    "moveq_quick_dn": 1013, "rol_w_absl": 1534, "move_w_sr_dn": 561, "move_w_dn_ccr": 635,
    "move_w_imm_ccr": 645, "move_w_dn_sr": 670, "move_w_imm_sr": 680, "dbt_dn": 812,
    "dbf_dn": 847, "dble_dn": 973, "ble_b": 1012, "addq_b_quick_dn": 785,
}
FORM_COUNT = 1525
