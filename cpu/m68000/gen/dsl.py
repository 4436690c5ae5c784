# The description language of the 68000 handler families: operations that a
# family file strings together into one body per form, and the checks that
# the generator makes against each form's stated cycles and labels.


import os
import re

class Op:
    pass


class Code(Op):
    def __init__(self, text):
        self.text = text


class Idle(Op):
    def __init__(self, n, dynamic=False):
        self.n, self.dynamic = n, dynamic


class If(Op):
    def __init__(self, cond, then, else_):
        self.cond, self.then, self.else_ = cond, list(flatten(then)), list(flatten(else_))


class Loop(Op):
    """A run-time loop whose body may hold bus cycles (MOVEM); its progress
    must live in record members, since a resume re-enters the body."""

    def __init__(self, cond, body, passes=None):
        self.cond, self.body = cond, list(flatten(body))
        self.passes = None if passes is None else sorted(set(passes))


class Exit(Op):
    """Ends a path that the cycle check does not count (a fault, a privilege exit)."""

    def __init__(self, text):
        self.text = text


class Bus(Op):
    def __init__(self, rw, width, space, kind, addr, data=None, label=None, long_if=None,
                 long_label=None, stop=True, then="", pre_call="", pre_check=""):
        self.rw, self.width, self.space, self.kind = rw, width, space, kind
        self.pre_call, self.pre_check = pre_call, pre_check
        self.addr, self.data, self.label = addr, data, label
        self.long_if, self.long_label, self.stop, self.then = long_if, long_label, stop, then
        self.L = self.LL = None


def flatten(ops):
    for op in ops:
        if isinstance(op, (list, tuple)):
            yield from flatten(op)
        elif op is not None:
            yield op


# ---- operations for the descriptions ----

def C(text):
    """Plain C++ statements (no bus cycle, no internal time)."""
    return Code(text)


def I(n):
    """n cycles of internal time."""
    return Idle(n)


def DYN(expr):
    """Internal time computed at run time (the form's cycle check is then skipped)."""
    return Idle(expr, dynamic=True)


def IF(cond, then, else_=()):
    """A run-time path choice (plain `if`); both arms may hold bus cycles."""
    return If(cond, then, else_)


def LOOP(cond, body, passes=None):
    """`while (cond) { body }`; the form's cycles are then dynamic, unless
    `passes` lists the numbers of passes whose totals the form states."""
    return Loop(cond, body, passes)


def EXIT(text="return;"):
    return Exit(text)


def P(addr, then="", **kw):
    """Word read from program space (kind 0x12)."""
    return Bus("r", "w", "program_space", kw.pop("kind", 0x12), addr, then=then, **kw)


def R(addr, then="", **kw):
    """Word read from data space (kind 0x11)."""
    return Bus("r", "w", "data_space", kw.pop("kind", 0x11), addr, then=then, **kw)


def W(addr, data, then="", **kw):
    """Word write to data space (kind 0x01) of the word `data`."""
    return Bus("w", "w", "data_space", kw.pop("kind", 0x01), addr, data=data, then=then, **kw)


def RB(addr, then="", **kw):
    """Byte read from data space; the byte is bus_byte() afterwards."""
    return Bus("r", "b", kw.pop("space", "data_space"), kw.pop("kind", 0x11), addr, then=then, **kw)


def WB(addr, data, then="", **kw):
    """Byte write to data space (the byte stands in both halves)."""
    return Bus("w", "b", "data_space", kw.pop("kind", 0x01), addr, data=data, then=then, **kw)


def BUS(rw, width, space, kind, addr, data=None, then="", **kw):
    return Bus(rw, width, space, kind, addr, data=data, then=then, **kw)


ADVANCE = Code("KRV_ADVANCE")
SAMPLE = Code("KRV_SAMPLE")
DISPATCH = Code("KRV_DISPATCH")


def PREFETCH(label=None, **kw):
    """The closing read at pc into prefetch_word and data_in."""
    return P("pc", then="prefetch_word = data_in = bus_word;", label=label, **kw)


def BOUNDARY(label=None, kind=0x12):
    """The whole instruction boundary: advance, sample, prefetch, dispatch."""
    return [ADVANCE, SAMPLE, PREFETCH(label, kind=kind), DISPATCH]


class Form:
    def __init__(self, stem, body, state=None, cycles=None, labels=None, privileged=False,
                 dynamic=False, special=False):
        self.stem, self.body = stem, list(flatten(body))
        self.state, self.cycles, self.labels = state, cycles, labels
        self.privileged, self.dynamic, self.special = privileged, dynamic, special
        self.family = None
        self.source = None


def form(stem, body, state=None, cycles=None, labels=None, privileged=False, dynamic=False):
    """One instruction form: its catalogue stem, its body, and the state number,
    cycle totals and labels the generator checks it against."""
    return Form(stem, body, state, cycles, labels, privileged, dynamic)


def special(state, stem, body, cycles=None, labels=None):
    """One of the special states 0-9."""
    return Form(stem, body, state, cycles, labels, special=True)


# ---- checks and emission ----

class DescriptionError(Exception):
    pass


def bus_ops(ops):
    for op in ops:
        if isinstance(op, Bus):
            yield op
        elif isinstance(op, If):
            yield from bus_ops(op.then)
            yield from bus_ops(op.else_)
        elif isinstance(op, Loop):
            yield from bus_ops(op.body)


def assign_labels(f):
    ops = [b for b in bus_ops(f.body) if b.stop]
    used = set()
    for b in ops:
        if b.label is not None:
            if b.label in used or b.label % 2 or b.label <= 0:
                raise DescriptionError(f"{f.stem}: bad or repeated label {b.label}")
            used.add(b.label)
    nxt = 2
    for b in ops:
        if b.label is None:
            while nxt in used:
                nxt += 2
            b.label = nxt
            used.add(nxt)
        b.L = b.label
    top = max(used) if used else 0
    for b in ops:
        if b.long_if:
            if b.long_label is None:
                top += 2
                b.long_label = top
            b.LL = b.long_label
            if b.LL in used:
                raise DescriptionError(f"{f.stem}: long label {b.LL} repeats a label")
            used.add(b.LL)
    labels = sorted(used)
    if labels and labels[-1] > 24:
        raise DescriptionError(f"{f.stem}: label {labels[-1]} above 24")
    longs = [b.LL for b in ops if b.LL]
    return labels, (longs[0] if longs else 0)


def path_cycles(ops):
    """Cycle totals of every path through ops: a list of (cycles, dynamic) pairs.
    Paths that leave through EXIT are not counted."""
    paths = [(0, False)]
    for op in ops:
        if isinstance(op, Bus):
            paths = [(c + 4, d) for c, d in paths]
        elif isinstance(op, Idle):
            paths = [(c + (0 if op.dynamic else op.n), d or op.dynamic) for c, d in paths]
        elif isinstance(op, Exit):
            return []
        elif isinstance(op, If):
            sub = path_cycles(op.then) + path_cycles(op.else_)
            paths = [(c + sc, d or sd) for c, d in paths for sc, sd in sub]
        elif isinstance(op, Loop) and op.passes is None:
            paths = [(c, True) for c, d in paths]
        elif isinstance(op, Loop):
            body = set(path_cycles(op.body))
            runs, sums = {(0, False)}, set()
            for k in range(op.passes[-1] + 1):
                if k in op.passes:
                    sums |= runs
                runs = {(c + bc, d or bd) for c, d in runs for bc, bd in body}
            paths = sorted({(c + sc, d or sd) for c, d in paths for sc, sd in sums})
    return paths


def check_form(f, catalogue_state):
    if f.state is not None and f.state != catalogue_state:
        raise DescriptionError(f"{f.stem}: description says state {f.state}, catalogue gives {catalogue_state}")
    f.state = catalogue_state
    labels, long_label = assign_labels(f)
    if f.labels is not None and sorted(f.labels) != labels:
        raise DescriptionError(f"{f.stem}: labels {labels} differ from the stated {sorted(f.labels)}")
    totals = path_cycles(f.body)
    fixed = sorted({c for c, d in totals if not d})
    if any(d for _, d in totals) and not f.dynamic:
        raise DescriptionError(f"{f.stem}: dynamic time or a loop needs dynamic=True")
    if f.cycles is not None and not f.dynamic and fixed != sorted(set(f.cycles)):
        raise DescriptionError(f"{f.stem}: path cycles {fixed} differ from the stated {sorted(set(f.cycles))}")
    if f.cycles is None and not f.dynamic:
        raise DescriptionError(f"{f.stem}: no cycles stated")
    f.label_list, f.long_label, f.cycle_list = labels, long_label, (sorted(set(f.cycles)) if f.cycles else fixed)


# ---- latches in locals ----
# The bodies work on local copies of the latches that m68000_protocol.h lists
# in KRV_LATCHES; description code names the members and is rewritten here.

def _latch_names():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "m68000_protocol.h")
    with open(path) as fh:
        text = fh.read()
    m = re.search(r"#define KRV_LATCHES\(L, M\)((?:.*\\\n)*.*\n)", text)
    if not m:
        raise DescriptionError("m68000_protocol.h: no KRV_LATCHES list")
    return re.findall(r"[LM]\(\w+, (\w+)\)", m.group(1))


LATCHES = _latch_names()
_LATCH_RE = re.compile(r"(?<![\w.>])(" + "|".join(LATCHES) + r")\b")
# Helpers that read or write latches, and their forms on the locals.
_REWRITES = {"bus_byte()": "KRV_BUS_BYTE", "decode_constant()": "KRV_DECODE_CONSTANT",
             "alu_sub_w(": "KRV_ALU_SUB_W(", "alu_subc_w(": "KRV_ALU_SUBC_W(", "alu_and_w(": "KRV_ALU_AND_W("}
# Calls that touch no latch: casts, builtins and the record's register,
# condition and interrupt helpers.
_PLAIN_CALLS = {"uint8_t", "uint16_t", "uint32_t", "int8_t", "int16_t", "int32_t", "int", "unsigned",
                "__builtin_ctz", "popcount", "sext8", "sext16", "an", "index_reg", "index_ea",
                "condition", "update_irq", "opcode_constant", "nz16", "xnzc", "add_flags", "sub_flags",
                "if", "while", "for", "switch", "return", "sizeof"}
_CALL_RE = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\s*\(")


def _calls_out(text):
    """Whether text calls something that may see the record (select_stack,
    the interrupt acknowledge, any helper not known to keep off the latches)."""
    for name in _CALL_RE.findall(text):
        if name in _PLAIN_CALLS or name.startswith("KRV_") or name + "(" in _REWRITES \
                or name + "()" in _REWRITES:
            continue
        return True
    return False


def local_expr(text, stem):
    """An expression (address, data, condition, time) on the locals."""
    text = str(text)
    if _calls_out(text):
        raise DescriptionError(f"{stem}: expression {text!r} calls out of the body; use a statement")
    for k, v in _REWRITES.items():
        text = text.replace(k, v)
    return _LATCH_RE.sub(r"\1_", text)


def local_code(text, stem):
    """Statements on the locals; statements that call out work on the record
    between a store and a load of the locals."""
    if _calls_out(text):
        return "KRV_SYNC " + text + " KRV_RELOAD"
    return local_expr(text, stem)


def emit_ops(ops, out, indent, stem):
    pad = " " * indent
    for op in ops:
        if isinstance(op, Code):
            for line in op.text.strip().splitlines():
                out.append(pad + local_code(line, stem))
        elif isinstance(op, Exit):
            out.append(pad + "{ " + local_code(op.text, stem) + " }")
        elif isinstance(op, Idle):
            out.append(pad + f"KRV_IDLE({local_expr(op.n, stem)})")
        elif isinstance(op, If):
            out.append(pad + f"if ({local_expr(op.cond, stem)}) {{")
            emit_ops(op.then, out, indent + 4, stem)
            if op.else_:
                out.append(pad + "} else {")
                emit_ops(op.else_, out, indent + 4, stem)
            out.append(pad + "}")
        elif isinstance(op, Loop):
            out.append(pad + f"while ({local_expr(op.cond, stem)}) {{")
            emit_ops(op.body, out, indent + 4, stem)
            out.append(pad + "}")
        elif isinstance(op, Bus):
            emit_bus(op, out, pad, stem)


def emit_bus(b, out, pad, stem):
    line = f"KRV_SETUP({b.kind:#04x}, {local_expr(b.addr, stem)})"
    if b.rw == "w":
        data = local_expr(b.data, stem)
        if b.width == "w":
            line += f" data_out_ = uint16_t({data});"
        else:
            line += f" data_out_ = uint16_t((({data}) & 0xFF) * 0x0101);"
    out.append(pad + line)
    if b.pre_call:
        out.append(pad + local_code(b.pre_call, stem))
    if b.stop:
        out.append(pad + (f"KRV_REDO2({b.L}, {b.LL})" if b.LL else f"KRV_REDO({b.L})"))
    call = {("r", "w"): "KRV_CALL_READ_W", ("r", "b"): "KRV_CALL_READ_B",
            ("w", "w"): "KRV_CALL_WRITE_W", ("w", "b"): "KRV_CALL_WRITE_B"}[(b.rw, b.width)]
    if b.rw == "r" and b.stop:
        # A read that a published page cannot answer continues in the
        # resumable twin, entered before this cycle (step L - 1).
        out.append(pad + f"{call.replace('CALL', 'PAGE')}({b.space}, {b.L}, {stem}_resume)")
    else:
        out.append(pad + f"{call}({b.space})")
    if not b.stop:
        out.append(pad + "KRV_NOSTOP")
    elif b.LL:
        out.append(pad + f"KRV_STOP2({b.L}, {b.LL}, {local_expr(b.long_if, stem)})")
    else:
        out.append(pad + f"KRV_STOP({b.L})")
    if b.pre_check:
        out.append(pad + local_code(b.pre_check, stem))
    if b.width == "w":
        out.append(pad + "KRV_ODD_EXIT")
    if b.then:
        out.append(pad + local_code(b.then, stem))


def emit_body(f):
    out = [f"template <bool Resume> KRV_BODY_INLINE void m68000_device::{f.stem}_body([[maybe_unused]] uint32_t chain_) {{",
           "    KRV_BODY_BEGIN"]
    if f.privileged:
        out.append("        KRV_PRIVILEGED")
    emit_ops(f.body, out, 8, f.stem)
    out += ["    KRV_BODY_END", "}",
            f"void m68000_device::{f.stem}_step(m68000_device &c, uint32_t chain) {{ c.{f.stem}_body<false>(chain); }}",
            f"void m68000_device::{f.stem}_full() {{ {f.stem}_step(*this, 0); }}",
            f"void m68000_device::{f.stem}_resume() {{ {f.stem}_body<true>(0); }}", ""]
    return out
