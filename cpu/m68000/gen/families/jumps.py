# JMP and JSR over the seven control modes.
from dsl import C, P, W, BOUNDARY, form
from fragments import SP, control_target

FAMILY = "core"
MODES = ["ind", "disp", "index", "absw", "absl", "pcdisp", "pcindex"]
JMP_CYCLES = {"ind": 8, "disp": 10, "index": 14, "absw": 10, "absl": 12, "pcdisp": 10, "pcindex": 14}


def return_address(mode):
    """pc set to the return address JSR pushes; (An) leaves pc there already."""
    step = {"ind": None, "absl": "pc + 4"}.get(mode, "pc + 2")
    return [C(f"pc = {step};")] if step else []


def target_read(mode):
    return P("ea_temp", then="prefetch_word = data_in = bus_word; fetch_addr = ea_temp + 2;", **index_long(mode))


def index_long(mode):
    # The long-index path of the first read keeps its own label.
    return {"long_if": "prefetch_word & 0x800"} if mode in ("index", "pcindex") else {}


FORMS = []
for i, m in enumerate(MODES):
    extra = 1 if m == "absl" else 0
    long = m in ("index", "pcindex")
    jmp_labels = list(range(2, 6 + 2 * extra, 2)) + ([6] if long else [])
    jsr_labels = list(range(2, 10 + 2 * extra, 2)) + ([10] if long else [])
    FORMS.append(form(f"jmp_{m}", [control_target(m), target_read(m), BOUNDARY()],
                      state=778 + i, cycles=[JMP_CYCLES[m]], labels=jmp_labels))
    FORMS.append(form(f"jsr_{m}", [
        control_target(m),
        return_address(m),
        target_read(m),
        C(f"{SP} -= 4;"),
        W(SP, "pc >> 16"),
        W(f"{SP} + 2", "pc"),
        BOUNDARY(),
    ], state=771 + i, cycles=[JMP_CYCLES[m] + 8], labels=jsr_labels))
