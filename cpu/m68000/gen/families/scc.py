# Scc for the sixteen conditions: the register form with its two unequal
# paths, the address steps of the seven memory forms and the shared tail
# (destination read, condition, final prefetch, write) that they end with.
from dsl import Bus, C, I, IF, P, RB, WB, SAMPLE, DISPATCH, DescriptionError, If, Idle, flatten, form
from forms import CONDITIONS
from fragments import AN, DN, BYTE_VALUE, walk, x_nz_byte

FAMILY = "scc"

COPY = "prefetch_word = data_in = bus_word;"

# State of every form, one row per condition, columns in FORM_NAMES order.
STATES = """
t   811 813 814 815 816 817 818 819
f   846 848 849 850 851 852 853 854
hi  855 857 858 859 860 861 862 863
ls  864 866 867 868 869 870 871 872
cc  873 875 876 877 878 879 880 881
cs  882 884 885 886 887 888 889 890
ne  891 893 894 895 896 897 898 899
eq  900 902 903 904 905 906 907 908
vc  909 911 912 913 914 915 916 917
vs  918 920 921 922 923 924 925 926
pl  927 929 930 931 932 933 934 935
mi  936 938 939 940 941 942 943 944
ge  945 947 948 949 950 951 952 953
lt  954 956 957 958 959 960 961 962
gt  963 965 966 967 968 969 970 971
le  972 974 975 976 977 978 979 980
"""
FORM_NAMES = ["dn", "ind", "postinc", "predec", "disp", "index", "absw", "absl"]

# Per form: cycles when false and when true, the cycles up to the address-error
# state for an odd program read, and the step each access site stores. Sites:
# lo = low address word, refill = the word after the extension words, long =
# that refill with a long index, read / write = the destination byte,
# false / true = the final prefetch of each path. The steps are not in time
# order; each access carries its own as an explicit label.
EXPECTED = """
dn       4  6   8  false=2 true=4
ind     12 12  12  read=2 false=4 write=6 true=8
postinc 12 12  12  read=2 false=4 write=6 true=8
predec  14 14  14  read=2 false=4 write=6 true=8
disp    16 16   8  refill=2 read=4 false=6 write=8 true=10
index   18 18  10  refill=2 read=4 false=6 write=8 true=10 long=12
absw    16 16   8  refill=2 read=4 false=6 write=8 true=10
absl    20 20   8  lo=2 refill=4 read=6 false=8 write=10 true=12
"""


def parse_expected(text):
    rows = {}
    for line in text.strip().splitlines():
        p = line.split()
        sites = dict((k, int(v)) for k, v in (s.split("=") for s in p[4:]))
        rows[p[0]] = (int(p[1]), int(p[2]), int(p[3]), sites)
    return rows


ROWS = parse_expected(EXPECTED)


# ---- the steps every form shares ----

def condition_step(cc):
    """Next opcode into the opcode register, the condition into loop_flag
    (0 when false), pc to the final prefetch address and the condition's
    result and flags: X from sr with N set for true, Z for false."""
    value = {0: "1u", 1: "0u"}.get(cc, f"condition({cc})")
    return C(f"bus_addr = fetch_addr; opcode_word = prefetch_word; loop_flag = {value}; pc = fetch_addr;"
             " alu_flags = uint16_t((sr & 0x10) | (loop_flag ? 0x08 : 0x04));"
             " alu_result = uint16_t(loop_flag ? 0x00FF : 0x0000);")


def data_in_pass():
    """The word in data_in through the ALU: X with N and Z of its low byte."""
    return C(f"alu_result = data_in; alu_flags = {x_nz_byte('data_in')};")


def or_pass():
    """The low bytes of data_temp and data_in ORed through the ALU."""
    return C("alu_result = uint16_t((data_temp | data_in) & 0xFF);"
             f" alu_flags = {x_nz_byte('alu_result')};")


BIT_TEMP = "bit_temp = uint8_t(data_temp);"
BOUNDARY_UPDATE = [SAMPLE, C("fetch_addr = pc + 2;")]


def final_prefetch(label):
    return P("bus_addr", then=COPY, label=label)


def tail(cc, s):
    """From the destination read on, the same for every memory form."""
    return [
        RB("ea_temp", then=f"data_in = {BYTE_VALUE};", label=s["read"]),
        condition_step(cc),
        C("fetch_addr = ea_temp;"),
        IF("loop_flag",
           [final_prefetch(s["true"])],
           [final_prefetch(s["false"]), walk()]),
        C("bus_addr = fetch_addr;"), BOUNDARY_UPDATE,
        WB("bus_addr", "alu_result", label=s["write"]),
        DISPATCH,
    ]


# ---- the forms ----

def register_form(cc, s):
    """The false path clears the byte and samples before its only access;
    the true path prefetches first and sets the byte after it."""
    true_path = [C("fetch_addr = ea_temp;"), final_prefetch(s["true"]), BOUNDARY_UPDATE,
                 C(f"{DN} = ({DN} & ~0xFFu) | (alu_result & 0xFFu);"), I(2), DISPATCH]
    false_path = [BOUNDARY_UPDATE, C(f"{DN} &= ~0xFFu;"), final_prefetch(s["false"]), DISPATCH]
    return [condition_step(cc), IF("loop_flag", true_path, false_path)]


def address_step(mode, s):
    """Everything before the destination read: the address into ea_temp and
    bus_addr, the extension-word reads and the register updates."""
    step = "((opcode & 7) == 7 ? 2u : 1u)"  # A7 moves by a whole word
    if mode == "ind":
        return [C(f"bus_addr = ea_temp = {AN};"), data_in_pass(), C(BIT_TEMP)]
    if mode == "postinc":
        return [C(f"bus_addr = ea_temp = {AN}; alu_aux = data_in; {BIT_TEMP} {AN} += {step};"
                  " fetch_addr = pc + 2;"), data_in_pass()]
    if mode == "predec":
        return [C(f"alu_aux = data_in; pc = fetch_addr; {BIT_TEMP}"), I(2),
                C(f"{AN} -= {step}; bus_addr = ea_temp = {AN};"), data_in_pass()]
    if mode == "disp":
        return [C(f"bus_addr = fetch_addr; fetch_addr = {AN} + sext16(data_in);"),
                P("bus_addr", label=s["refill"]),
                C(f"{COPY} bus_addr = ea_temp = fetch_addr; fetch_addr = pc + 4;"), data_in_pass(),
                C(BIT_TEMP)]
    if mode == "absw":
        return [C(f"bus_addr = fetch_addr; pc = fetch_addr; {BIT_TEMP} ea_temp = fetch_addr = sext16(data_in);"),
                or_pass(),
                P("bus_addr", label=s["refill"]),
                C(f"{COPY} bus_addr = ea_temp; fetch_addr = pc + 2;"), data_in_pass()]
    if mode == "index":
        # Index fields from the prefetch register, the displacement from data_in.
        return [C("alu_result = uint16_t(sext8(data_in));"
                  " alu_flags = uint16_t((data_in & 0xFF) == 0 ? 4 : ((data_in & 0x80) ? 8 : 0));"),
                I(2),
                C("bus_addr = fetch_addr; loop_flag = prefetch_word & 0x800u;"
                  f" fetch_addr = index_ea({AN}, uint16_t((prefetch_word & 0xFF00u) | (data_in & 0xFFu)));"),
                P("bus_addr", label=s["refill"], long_if="loop_flag", long_label=s["long"]),
                C(COPY), walk(),
                C("bus_addr = ea_temp = fetch_addr; fetch_addr = pc + 4;"), data_in_pass(), C(BIT_TEMP)]
    if mode == "absl":
        return [C("bus_addr = fetch_addr; ea_temp = (ea_temp & 0xFFFFu) | (uint32_t(data_in) << 16);"
                  " fetch_addr += 2;"),
                P("bus_addr", label=s["lo"]),
                C(f"data_in = bus_word; bus_addr = pc = fetch_addr; {BIT_TEMP}"
                  " ea_temp = (ea_temp & 0xFFFF0000u) | data_in; fetch_addr = ea_temp;"), or_pass(),
                P("bus_addr", label=s["refill"]),
                C(f"{COPY} bus_addr = ea_temp; fetch_addr = pc + 2;"), data_in_pass()]
    raise DescriptionError(f"scc: no address step for {mode}")


# ---- checks against the expected rows ----

def fault_cycles(ops, spent=0):
    """Cycles up to the address-error state when the first program read of
    each path is at an odd address (the fault charges 4 more)."""
    out = set()
    for i, op in enumerate(ops):
        if isinstance(op, Bus):
            if op.space == "program_space":
                return {spent + 8}
            spent += 4
        elif isinstance(op, Idle):
            spent += op.n
        elif isinstance(op, If):
            for arm in (op.then, op.else_):
                out |= fault_cycles(list(arm) + list(ops[i + 1:]), spent)
            return out
    return out


FORMS = []
for row in STATES.strip().splitlines():
    name, *states = row.split()
    cc = CONDITIONS.index(name)
    for mode, state in zip(FORM_NAMES, map(int, states)):
        false_cycles, true_cycles, fault, sites = ROWS[mode]
        stem = f"s{name}_{mode}"
        if mode == "dn":
            body = register_form(cc, sites)
        else:
            body = [address_step(mode, sites), tail(cc, sites)]
        body = list(flatten(body))
        if fault_cycles(body) != {fault}:
            raise DescriptionError(f"{stem}: odd program read faults after {sorted(fault_cycles(body))} "
                                   f"cycles, stated {fault}")
        FORMS.append(form(stem, body, state=state, cycles=[false_cycles, true_cycles],
                          labels=list(sites.values())))

if len(FORMS) != 128:
    raise DescriptionError(f"scc family: {len(FORMS)} forms described, 128 expected")
