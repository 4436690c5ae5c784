# TST, CMP, CMPA, CMPI, CMPM and CHK: the operand read of each addressing
# mode, the compare and test flag steps, the two tail orders (flags sampled
# before or after the closing read) and CHK's decision with its in-handler
# exception entry.
from dsl import Bus, C, I, IF, P, R, RB, ADVANCE, SAMPLE, PREFETCH, DISPATCH, BOUNDARY, \
    DescriptionError, If, Idle, flatten, form
from fragments import AN, AX, DN, DX, inline_exception

FAMILY = "cmp"

SIZE = {"b": 1, "w": 2, "l": 4}
MASK = {1: "0xFFu", 2: "0xFFFFu", 4: "0xFFFFFFFFu"}

# Expected values, one row per state: stem, state, cycle totals (CHK: in
# range/above the bound/below zero), the step each access stores in code
# order ("a/b": b on the long-index path), and the cycles up to the
# address-error state for a word or long operand at an odd address ("-" when
# the operand cannot fault).
EXPECTED = """
tst_b_dn                 711  4         2                     -
tst_b_ind                712  8         2 4                   -
tst_b_postinc            713  8         2 4                   -
tst_b_predec             714  10        2 4                   -
tst_b_disp               715  12        2 4 6                 -
tst_b_index              716  14        2/8 4 6               -
tst_b_absw               717  12        2 4 6                 -
tst_b_absl               718  16        2 4 6 8               -
tst_w_dn                 719  4         2                     -
tst_w_ind                720  8         2 4                   8
tst_w_postinc            721  8         2 4                   8
tst_w_predec             722  10        2 4                   10
tst_w_disp               723  12        2 4 6                 12
tst_w_index              724  14        2/8 4 6               14
tst_w_absw               725  12        2 4 6                 12
tst_w_absl               726  16        2 4 6 8               16
tst_l_dn                 727  4         2                     -
tst_l_ind                728  12        2 4 6                 8
tst_l_postinc            729  12        2 4 6                 8
tst_l_predec             730  14        2 4 6                 10
tst_l_disp               731  16        2 4 6 8               12
tst_l_index              732  18        2/10 4 6 8            14
tst_l_absw               733  16        2 4 6 8               12
tst_l_absl               734  20        2 4 6 8 10            16
cmp_b_dn_dn              1178 4         2                     -
cmp_b_ind_dn             1179 8         2 4                   -
cmp_b_postinc_dn         1180 8         2 4                   -
cmp_b_predec_dn          1181 10        2 4                   -
cmp_b_disp_dn            1182 12        2 4 6                 -
cmp_b_index_dn           1183 14        2/8 4 6               -
cmp_b_absw_dn            1184 12        2 4 6                 -
cmp_b_absl_dn            1185 16        2 4 6 8               -
cmp_b_pcdisp_dn          1186 12        2 4 6                 -
cmp_b_pcindex_dn         1187 14        2/8 4 6               -
cmp_b_imm_dn             1188 8         2 4                   -
cmp_w_dn_dn              1189 4         2                     -
cmp_w_an_dn              1190 4         2                     -
cmp_w_ind_dn             1191 8         2 4                   8
cmp_w_postinc_dn         1192 8         2 4                   8
cmp_w_predec_dn          1193 10        2 4                   10
cmp_w_disp_dn            1194 12        2 4 6                 12
cmp_w_index_dn           1195 14        2/8 4 6               14
cmp_w_absw_dn            1196 12        2 4 6                 12
cmp_w_absl_dn            1197 16        2 4 6 8               16
cmp_w_pcdisp_dn          1198 12        2 4 6                 12
cmp_w_pcindex_dn         1199 14        2/8 4 6               14
cmp_w_imm_dn             1200 8         2 4                   -
cmp_l_dn_dn              1201 6         2                     -
cmp_l_an_dn              1202 6         2                     -
cmp_l_ind_dn             1203 14        2 4 6                 8
cmp_l_postinc_dn         1204 14        2 4 6                 8
cmp_l_predec_dn          1205 16        2 4 6                 10
cmp_l_disp_dn            1206 18        2 4 6 8               12
cmp_l_index_dn           1207 20        2/10 4 6 8            14
cmp_l_absw_dn            1208 18        2 4 6 8               12
cmp_l_absl_dn            1209 22        2 4 6 8 10            16
cmp_l_pcdisp_dn          1210 18        2 4 6 8               12
cmp_l_pcindex_dn         1211 20        2/10 4 6 8            14
cmp_l_imm_dn             1212 14        2 4 6                 -
cmpa_w_dn_an             1213 6         2                     -
cmpa_w_an_an             1214 6         2                     -
cmpa_w_ind_an            1215 10        2 4                   8
cmpa_w_postinc_an        1216 10        2 4                   8
cmpa_w_predec_an         1217 12        2 4                   10
cmpa_w_disp_an           1218 14        2 4 6                 12
cmpa_w_index_an          1219 16        2/8 4 6               14
cmpa_w_absw_an           1220 14        2 4 6                 12
cmpa_w_absl_an           1221 18        2 4 6 8               16
cmpa_w_pcdisp_an         1222 14        2 4 6                 12
cmpa_w_pcindex_an        1223 16        2/8 4 6               14
cmpa_w_imm_an            1224 10        2 4                   -
cmpa_l_dn_an             1252 6         2                     -
cmpa_l_an_an             1253 6         2                     -
cmpa_l_ind_an            1254 14        2 4 6                 8
cmpa_l_postinc_an        1255 14        2 4 6                 8
cmpa_l_predec_an         1256 16        2 4 6                 10
cmpa_l_disp_an           1257 18        2 4 6 8               12
cmpa_l_index_an          1258 20        2/10 4 6 8            14
cmpa_l_absw_an           1259 18        2 4 6 8               12
cmpa_l_absl_an           1260 22        2 4 6 8 10            16
cmpa_l_pcdisp_an         1261 18        2 4 6 8               12
cmpa_l_pcindex_an        1262 20        2/10 4 6 8            14
cmpa_l_imm_an            1263 14        2 4 6                 -
cmpi_b_imm_dn            209  8         2 4                   -
cmpi_b_imm_ind           210  12        2 4 6                 -
cmpi_b_imm_postinc       211  12        2 4 6                 -
cmpi_b_imm_predec        212  14        2 4 6                 -
cmpi_b_imm_disp          213  16        2 4 6 8               -
cmpi_b_imm_index         214  18        2 4/10 6 8            -
cmpi_b_imm_absw          215  16        2 4 6 8               -
cmpi_b_imm_absl          216  20        2 4 6 8 10            -
cmpi_w_imm_dn            217  8         2 4                   -
cmpi_w_imm_ind           218  12        2 4 6                 12
cmpi_w_imm_postinc       219  12        2 4 6                 12
cmpi_w_imm_predec        220  14        2 4 6                 14
cmpi_w_imm_disp          221  16        2 4 6 8               16
cmpi_w_imm_index         222  18        2 4/10 6 8            18
cmpi_w_imm_absw          223  16        2 4 6 8               16
cmpi_w_imm_absl          224  20        2 4 6 8 10            20
cmpi_l_imm_dn            225  14        2 4 6                 -
cmpi_l_imm_ind           226  20        2 4 6 8 10            16
cmpi_l_imm_postinc       227  20        2 4 6 8 10            16
cmpi_l_imm_predec        228  22        2 4 6 8 10            18
cmpi_l_imm_disp          229  24        2 4 6 8 10 12         20
cmpi_l_imm_index         230  26        2 4 6/14 8 10 12      22
cmpi_l_imm_absw          231  24        2 4 6 8 10 12         20
cmpi_l_imm_absl          232  28        2 4 6 8 10 12 14      24
cmpm_b_postinc_postinc   1226 12        2 4 6                 -
cmpm_w_postinc_postinc   1235 12        2 4 6                 8
cmpm_l_postinc_postinc   1244 20        2 4 6 8 10            8
chk_dn_dn                569  10/38/40  2 4 6 8 10 12 14      -
chk_ind_dn               570  14/42/44  2 4 6 8 10 12 14 16   8
chk_postinc_dn           571  14/42/44  2 4 6 8 10 12 14 16   8
chk_predec_dn            572  16/44/46  2 4 6 8 10 12 14 16   10
chk_disp_dn              573  18/46/48  2 4 6 8 10 12 14 16 18      12
chk_index_dn             574  20/48/50  2/20 4 6 8 10 12 14 16 18   14
chk_absw_dn              575  18/46/48  2 4 6 8 10 12 14 16 18      12
chk_absl_dn              576  22/50/52  2 4 6 8 10 12 14 16 18 20   16
chk_pcdisp_dn            577  18/46/48  2 4 6 8 10 12 14 16 18      12
chk_pcindex_dn           578  20/48/50  2/20 4 6 8 10 12 14 16 18   14
chk_imm_dn               579  14/42/44  2 4 6 8 10 12 14 16   -
"""


def parse_expected(text):
    rows = {}
    for line in text.strip().splitlines():
        p = line.split()
        steps, longs = [], []
        for s in p[3:-1]:
            a, _, b = s.partition("/")
            steps.append(int(a))
            if b:
                longs.append(int(b))
        cycles = [int(c) for c in p[2].split("/")]
        rows[p[0]] = (int(p[1]), cycles, steps, longs, None if p[-1] == "-" else int(p[-1]))
    return rows


ROWS = parse_expected(EXPECTED)


# ---- operand reads ----

def reg_mode(mode):
    return mode in ("dn", "an")


def pc_rel(mode):
    return mode in ("pcdisp", "pcindex")


def step_of(size, reg="opcode & 7"):
    """(An)+ and -(An) step: a byte steps A7 by 2 to keep it even."""
    return f"(({reg}) == 7 ? 2 : 1)" if size == 1 else str(size)


def first_read(op):
    op.operand = True
    return op


def read_at(mode, size, addr, low_fetch):
    """The operand at addr: one byte or word, or a long as two words high
    first; the high word waits in alu_aux and alu_in, fetch_addr ends at
    low_fetch (the address of the closing read)."""
    space = "program_space" if pc_rel(mode) else "data_space"
    kind = 0x12 if pc_rel(mode) else 0x11
    if size == 1:
        return [first_read(RB(addr, space=space, kind=kind,
                              then="if (!(bus_addr & 1u)) { bus_word >>= 8; } data_in = bus_word;"))]
    word = P if pc_rel(mode) else R
    if size == 2:
        return [first_read(word(addr, then="data_in = bus_word;"))]
    return [first_read(word(addr, pre_call="fetch_addr = bus_addr + 2;",
                            then="data_in = alu_aux = alu_in = bus_word;")),
            word("fetch_addr", pre_call=f"fetch_addr = {low_fetch};", then="data_in = bus_word;")]


REFILL = "prefetch_word = data_in = bus_word;"


def operand(mode, size):
    """The read of a source (or CMPI destination) operand from an entry state
    with pc at the extension word and fetch_addr two bytes on. Afterwards the
    operand is in bus_word (low byte for a byte), data_temp (immediate) or
    the register; prefetch_word holds the next opcode and fetch_addr the
    address of the closing read."""
    ops = {
        "dn": [], "an": [],
        "ind": lambda: ([C(f"fetch_addr = {AN} + 2;")] if size == 4 else []) + read_at(mode, size, AN, "pc + 2"),
        "postinc": lambda: postinc(size),
        "predec": lambda: predec(size),
        "disp": lambda: displaced(mode, size, f"{AN} + sext16(prefetch_word)"),
        "index": lambda: [I(2)] + displaced(mode, size, f"index_ea({AN}, prefetch_word)"),
        "pcdisp": lambda: displaced(mode, size, "pc + sext16(prefetch_word)"),
        "pcindex": lambda: [I(2)] + displaced(mode, size, "index_ea(pc, prefetch_word)"),
        "absw": lambda: [C("pc = fetch_addr; ea_temp = fetch_addr = sext16(prefetch_word);"),
                         P("pc", then=REFILL)] + absolute(mode, size),
        "absl": lambda: [C("ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(prefetch_word) << 16); fetch_addr += 2;"),
                         P("fetch_addr - 2", then="data_in = bus_word;"),
                         C("pc = fetch_addr; ea_temp = (ea_temp & 0xFFFF0000u) | bus_word; fetch_addr = ea_temp;"),
                         P("pc", then=REFILL)] + absolute(mode, size),
        "imm": lambda: immediate(size),
    }[mode]
    return ops if isinstance(ops, list) else ops()


def postinc(size):
    if size == 4:
        return [C(f"fetch_addr = {AN} + 2;"),
                first_read(R(AN, pre_call="fetch_addr = bus_addr + 2;",
                             then=f"data_in = alu_aux = alu_in = bus_word; {AN} = fetch_addr + 2;")),
                R("fetch_addr", pre_call="fetch_addr = pc + 2;", then="data_in = bus_word;")]
    inc = step_of(size)
    return [C(f"{AN} += {inc};")] + read_at("postinc", size, f"{AN} - {inc}", "")


def predec(size):
    if size == 4:
        return [I(2), C(f"{AN} -= 4;")] + read_at("predec", 4, AN, "pc + 2")
    return [C("pc = fetch_addr;"), I(2), C(f"{AN} -= {step_of(size)};")] + read_at("predec", size, AN, "")


def displaced(mode, size, ea):
    """d16 and d8 forms: the EA waits in fetch_addr across the refill."""
    refill = P("pc + 2", then=REFILL, **({"long_if": "prefetch_word & 0x800"} if "index" in mode else {}))
    ops = [C(f"fetch_addr = {ea};"), refill]
    if size == 4:
        return ops + read_at(mode, 4, "fetch_addr", "pc + 4")
    return ops + [C("ea_temp = fetch_addr; fetch_addr = pc + 4;")] + read_at(mode, size, "ea_temp", "")


def absolute(mode, size):
    if size == 4:
        return read_at(mode, 4, "fetch_addr", "pc + 2")
    return [C("fetch_addr = pc + 2;")] + read_at(mode, size, "ea_temp", "")


def immediate(size):
    if size == 4:
        return [C("data_temp = (data_temp & 0xFFFFu) | (uint32_t(prefetch_word) << 16);"),
                P("fetch_addr", pre_call="fetch_addr += 2;",
                  then="data_in = bus_word; data_temp = (data_temp & 0xFFFF0000u) | bus_word;"),
                C("pc = fetch_addr;"), P("pc", pre_call="fetch_addr += 2;", then=REFILL)]
    return [C("pc = fetch_addr; data_temp = (data_temp & 0xFFFF0000u) | prefetch_word;"),
            P("pc", pre_call="fetch_addr += 2;", then=REFILL)]


def value(mode, size, reg=DN, high="alu_aux"):
    """C++ expression of the operand that operand() leaves."""
    mask = {1: "0xFFu", 2: "0xFFFFu", 4: "0xFFFFFFFFu"}[size]
    if mode == "dn":
        return f"({reg} & {mask})"
    if mode == "an":
        return f"({AN} & {mask})"
    if mode == "imm":
        return f"(data_temp & {mask})"
    if size == 4:
        return f"((uint32_t({high}) << 16) | bus_word)"
    return f"(uint32_t(bus_word) & {mask})"


# ---- flag steps ----

def compare(dst, src, size):
    """sr N Z V C of dst - src at the size, X and the system byte kept; the
    ALU latches take the difference (a long's high half) and its flags."""
    top = {1: "0x80u", 2: "0x8000u", 4: "0x80000000u"}[size]
    mask = {1: "0xFFu", 2: "0xFFFFu", 4: "0xFFFFFFFFu"}[size]
    result = "uint16_t(r_ >> 16)" if size == 4 else "uint16_t(d_ - s_)"
    zero_hi = "(r_ >> 16) == 0" if size == 4 else "r_ == 0"
    return C(f"""{{
    const uint32_t d_ = {dst}, s_ = {src}, r_ = (d_ - s_) & {mask};
    const uint16_t nvc_ = uint16_t(((r_ & {top}) ? 8 : 0) | ((((d_ ^ s_) & (d_ ^ r_)) & {top}) ? 2 : 0) | (s_ > d_ ? 1 : 0));
    sr = uint16_t((sr & 0xFFF0u) | nvc_ | (r_ == 0 ? 4 : 0));
    alu_result = {result};
    alu_flags = uint16_t(nvc_ | ({zero_hi} ? 4 : 0) | ((nvc_ & 1) << 4));
}}""")


def test_flags(val, size):
    top = {1: "0x80u", 2: "0x8000u", 4: "0x80000000u"}[size]
    return C(f"sr = uint16_t((sr & 0xFFF0u) | (({val}) & {top} ? 8 : 0) | (({val}) == 0 ? 4 : 0));")


# ---- tails ----

def late_tail():
    """The closing read first, then the sampling, the advance of fetch_addr
    and 2 internal cycles."""
    return [P("pc", then=REFILL), SAMPLE, C("fetch_addr = pc + 2;"), I(2), DISPATCH]


LATE_HEAD = C("pc = fetch_addr; opcode_word = prefetch_word;")


# ---- forms ----

MEMORY = ["ind", "postinc", "predec", "disp", "index", "absw", "absl"]
ALTERABLE = ["dn"] + MEMORY
SOURCES = ["dn", "an"] + MEMORY + ["pcdisp", "pcindex", "imm"]


def tst(sz, mode):
    size = SIZE[sz]
    return [operand(mode, size), test_flags(value(mode, size), size), BOUNDARY()]


def cmp(sz, mode):
    size = SIZE[sz]
    body = [operand(mode, size)]
    flags = compare(f"({DX} & {MASK[size]})", value(mode, size), size)
    if size == 4:
        return body + [LATE_HEAD, flags, late_tail()]
    return body + [flags, BOUNDARY()]


def cmpa(sz, mode):
    size = SIZE[sz]
    src = value(mode, size)
    if size == 2:
        src = f"sext16({src})"
    return [operand(mode, size), LATE_HEAD, compare(AX, src, 4), late_tail()]


def cmpi(sz, mode):
    size = SIZE[sz]
    mask = {1: "0xFFu", 2: "0xFFFFu", 4: "0xFFFFFFFFu"}[size]
    body = [immediate(size), operand(mode, size)]
    flags = compare(value(mode, size, reg=DN, high="alu_in"), f"(data_temp & {mask})", size)
    if mode == "dn" and size == 4:
        return body + [LATE_HEAD, flags, late_tail()]
    return body + [flags, BOUNDARY()]


def cmpm(sz):
    size = SIZE[sz]
    mask = {1: "0xFFu", 2: "0xFFFFu", 4: "0xFFFFFFFFu"}[size]
    iy, ix = step_of(size, "opcode & 7"), step_of(size, "(opcode >> 9) & 7")
    byte_fix = "if (!(bus_addr & 1u)) { bus_word >>= 8; } " if size == 1 else ""
    read = RB if size == 1 else R
    if size == 4:
        source = [C(f"{AN} += 2; ea_temp = {AN}; fetch_addr = ea_temp + 2;"),
                  first_read(R("ea_temp - 2", then=f"alu_aux = bus_word; {AN} = fetch_addr;")),
                  R("ea_temp")]
        dest = [C(f"fetch_addr = {AX} + 2;"),
                first_read(R(AX, then="alu_in = bus_word;")),
                R("fetch_addr", pre_call="fetch_addr += 2;")]
        src, dst = "((uint32_t(alu_aux) << 16) | alu_result)", "((uint32_t(alu_in) << 16) | bus_word)"
    else:
        source = [C(f"{AN} += {iy};"), first_read(read(f"{AN} - {iy}", then=byte_fix + "data_in = bus_word;"))]
        dest = [C(f"fetch_addr = {AX} + {ix};"), read(AX, then=byte_fix + "data_in = bus_word;")]
        src, dst = f"(uint32_t(alu_result) & {mask})", f"(uint32_t(bus_word) & {mask})"
    return [C("pc = fetch_addr;"), source,
            C("opcode_word = prefetch_word; alu_result = bus_word;"), dest,
            C(f"{AX} = fetch_addr;"), SAMPLE, C("fetch_addr = pc + 2;"),
            compare(dst, src, size), PREFETCH(), DISPATCH]


def chk(mode):
    """The bound B against the low word D of Dn: flags from D, then in range
    (6 idle, closing read) or the CHK exception, above the bound (4 idle)
    tested before below zero (6 idle); both paths end in one boundary."""
    d = f"uint16_t({DX})"
    b = {"dn": f"uint16_t({DN})", "imm": "uint16_t(data_temp)"}.get(mode, "bus_word")
    return [operand(mode, 2),
            C(f"alu_in = {b}; alu_result = uint16_t(alu_in - {d});"),
            C(f"sr = uint16_t((sr & 0xFFF0u) | (({d}) & 0x8000u ? 8 : 0) | (({d}) == 0 ? 4 : 0));"),
            C("pc = fetch_addr - 2;"),
            IF(f"((alu_result | ((alu_in ^ {d}) & (alu_in ^ alu_result))) & 0x8000u) || ({d} & 0x8000u)",
               [IF(f"(alu_result | ((alu_in ^ {d}) & (alu_in ^ alu_result))) & 0x8000u", [I(4)], [I(6)]),
                inline_exception(24)],
               [I(6)]),
            ADVANCE, SAMPLE, PREFETCH(), DISPATCH]


# ---- expected-value checks ----

def walk(ops):
    for op in flatten(ops):
        yield op
        if isinstance(op, If):
            yield from walk(op.then)


def check_fault(stem, body, fault):
    """Cycles up to an odd first operand word: everything before it, the
    access and the 4 of the fault."""
    cycles = 0
    for op in walk(body):
        if isinstance(op, Bus):
            if getattr(op, "operand", False):
                break
            cycles += 4
        elif isinstance(op, Idle):
            cycles += op.n
    else:
        if fault is not None:
            raise DescriptionError(f"{stem}: no operand read for the stated fault")
        return
    if fault is None:
        return
    if cycles + 8 != fault:
        raise DescriptionError(f"{stem}: odd operand faults after {cycles + 8} cycles, stated {fault}")


FORMS = []


def add(stem, body):
    state, cycles, steps, longs, fault = ROWS[stem]
    labels = sorted(set(steps) | set(longs))
    check_fault(stem, body, fault)
    FORMS.append(form(stem, body, state=state, cycles=cycles, labels=labels))


for sz in "bwl":
    for m in ALTERABLE:
        add(f"tst_{sz}_{m}", tst(sz, m))
    for m in SOURCES:
        if not (sz == "b" and m == "an"):
            add(f"cmp_{sz}_{m}_dn", cmp(sz, m))
    for m in ALTERABLE:
        add(f"cmpi_{sz}_imm_{m}", cmpi(sz, m))
    add(f"cmpm_{sz}_postinc_postinc", cmpm(sz))
for sz in "wl":
    for m in SOURCES:
        add(f"cmpa_{sz}_{m}_an", cmpa(sz, m))
for m in ["dn"] + MEMORY + ["pcdisp", "pcindex", "imm"]:
    add(f"chk_{m}_dn", chk(m))

if len(FORMS) != len(ROWS):
    raise DescriptionError(f"{len(FORMS)} forms described, {len(ROWS)} expected")
