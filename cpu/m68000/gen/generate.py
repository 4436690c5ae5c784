#!/usr/bin/env python3
# Generates the 68000 handler bodies, decode patterns, handler tables and
# per-state metadata from the form catalogue and the family descriptions.
import argparse
import glob
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dsl  # noqa: E402
import forms as catalogue  # noqa: E402

SPECIAL_STEMS = {
    0: "reset_exception", 1: "bus_error_exception", 2: "address_error_exception", 3: "halted",
    4: "interrupt_exception", 5: "trace_exception", 6: "illegal_exception",
    7: "privilege_violation_exception", 8: "line_a_exception", 9: "line_f_exception",
}


def fail(msg):
    sys.stderr.write(f"m68000 generator: {msg}\n")
    sys.exit(1)


def load_descriptions(folder):
    described = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        loader_spec = importlib.util.spec_from_file_location(f"m68k_family_{name}", path)
        mod = importlib.util.module_from_spec(loader_spec)
        try:
            loader_spec.loader.exec_module(mod)
        except dsl.DescriptionError as e:
            fail(f"{path}: {e}")
        fam = getattr(mod, "FAMILY", None)
        if fam not in catalogue.FAMILIES:
            fail(f"{path}: FAMILY {fam!r} is not one of {sorted(catalogue.FAMILIES)}")
        for f in getattr(mod, "FORMS", []):
            f.family, f.source = fam, os.path.basename(path)
            key = ("special", f.state) if f.special else f.stem
            if key in described:
                fail(f"{path}: {f.stem} is also described in {described[key].source}")
            described[key] = f
    return described


def write_if_changed(path, text):
    try:
        with open(path) as fh:
            if fh.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as fh:
        fh.write(text)


def opcode_constant(w):
    """The constant that decode_constant derives from an opcode."""
    line = w >> 12
    if line == 4:
        return 0x80
    if line in (5, 14):
        return ((w >> 9) & 7) or 8
    if line in (6, 7):
        return (w & 0xFF) | (0xFF00 if w & 0x80 else 0)
    if line in (8, 12):
        return 0x0F
    return 0


def cstr(s):
    return '"' + s + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--chunks", type=int, default=8)
    ap.add_argument("--families", default=os.path.join(HERE, "families"))
    args = ap.parse_args()

    forms = catalogue.build()
    if len(forms) != catalogue.FORM_COUNT:
        fail(f"catalogue has {len(forms)} forms, expected {catalogue.FORM_COUNT}")
    by_stem = {f.stem: f for f in forms}
    if len(by_stem) != len(forms):
        fail("catalogue repeats a stem")
    for stem, st in catalogue.LANDMARKS.items():
        if by_stem[stem].state != st:
            fail(f"landmark {stem} is state {by_stem[stem].state}, expected {st}")

    described = load_descriptions(args.families)
    states = [None] * 1536  # described Form per state
    for key, f in described.items():
        try:
            if f.special:
                if f.state not in SPECIAL_STEMS or SPECIAL_STEMS[f.state] != f.stem:
                    raise dsl.DescriptionError(f"{f.stem}: special state {f.state} must be named {SPECIAL_STEMS.get(f.state)}")
                dsl.check_form(f, f.state)
            else:
                cf = by_stem.get(f.stem)
                if cf is None:
                    raise dsl.DescriptionError(f"{f.stem}: no such form in the catalogue")
                if cf.family != f.family:
                    raise dsl.DescriptionError(f"{f.stem}: belongs to family {cf.family}, not {f.family}")
                dsl.check_form(f, cf.state)
        except dsl.DescriptionError as e:
            fail(f"{f.source}: {e}")
        states[f.state] = f
    for s in range(10):
        if states[s] is None:
            fail(f"special state {s} ({SPECIAL_STEMS[s]}) is not described")
    missing = [f.stem for f in forms if states[f.state] is None]
    if missing:
        fail(f"forms without a description ({len(missing)}): {' '.join(missing[:8])}{' ...' if len(missing) > 8 else ''}")

    os.makedirs(args.out, exist_ok=True)
    handled = [f for f in states if f is not None]

    decl = ["// Generated: declarations of the handlers (do not edit)."]
    for f in handled:
        decl.append(f"template <bool Resume> void {f.stem}_body(uint32_t chain_); void {f.stem}_full(); "
                    f"void {f.stem}_resume(); static void {f.stem}_step(m68000_device &c, uint32_t chain);")
    write_if_changed(os.path.join(args.out, "m68000_handlers.inc"), "\n".join(decl) + "\n")

    # Bodies, split into translation units of about equal size.
    per = (len(handled) + args.chunks - 1) // args.chunks
    for c in range(args.chunks):
        part = handled[c * per:(c + 1) * per]
        out = ["// Generated handler bodies (do not edit).",
               '#include "cpu/m68000/m68000_protocol.h"', "", "namespace krv {", ""]
        for f in part:
            out.append(f"// state {f.state}, family {f.family} ({f.source})")
            out += dsl.emit_body(f)
        out += ["} // namespace krv", ""]
        write_if_changed(os.path.join(args.out, f"m68000_gen_{c}.cpp"), "\n".join(out))

    t = ["// Generated decode patterns, handler tables and state metadata (do not edit).",
         '#include "cpu/m68000/m68000.h"', "", "namespace krv {", "",
         "const decode_pattern decode_patterns[] = {"]
    for f in forms:
        t.append(f"    {{{f.value:#06x}, {f.mask:#06x}, {f.state}}}, // {f.stem}")
    t += ["    {0xa000, 0xf000, 8},", "    {0xf000, 0xf000, 9},", "    {0, 0, 0},", "};", ""]
    for table, suffix in (("full_handler_table", "full"), ("resume_handler_table", "resume")):
        t.append(f"const m68000_handler {table}[m68000_state_count] = {{")
        for s in range(1535):
            t.append(f"    &m68000_device::{states[s].stem}_{suffix},")
        t += ["    nullptr,", "};", ""]
    t.append("const m68000_step full_step_table[m68000_state_count] = {")
    for s in range(1535):
        t.append(f"    &m68000_device::{states[s].stem}_step,")
    t += ["    nullptr,", "};", ""]
    # The decode table as init builds it (first pattern wins, 6 where none
    # covers), each entry with the opcode's constant in the high half.
    decode = [6] * 65536
    for value, mask, st in [(f.value, f.mask, f.state) for f in forms] + [(0xA000, 0xF000, 8), (0xF000, 0xF000, 9)]:
        d = 0
        while True:
            x = d | value
            if decode[x] == 6:
                decode[x] = st
            d = ((d | mask) + 1) & ~mask & 0xFFFF
            if d == 0:
                break
    t.append("const uint32_t decode_entries[65536] = {")
    for base in range(0, 65536, 8):
        t.append("    " + " ".join(f"{decode[x] | (opcode_constant(x) << 16):#x}," for x in range(base, base + 8)))
    t += ["};", ""]
    t.append("const m68000_state_info m68000_states[m68000_state_count] = {")
    cat_by_state = {f.state: f for f in forms}
    for s in range(1536):
        f = states[s]
        cf = cat_by_state.get(s)
        if s < 10:
            stem, fam, value, mask = SPECIAL_STEMS[s], "core", 0, 0
        elif cf:
            stem, fam, value, mask = cf.stem, cf.family, cf.value, cf.mask
        else:
            t.append("    {nullptr, nullptr, 0, 0, 0, 0, 0, \"\", \"\"},")
            continue
        labels = " ".join(map(str, f.label_list))
        cycles = "" if f.dynamic else " ".join(map(str, f.cycle_list))
        t.append(f"    {{{cstr(stem)}, {cstr(fam)}, {max(f.label_list, default=0)}, {f.long_label}, "
                 f"{int(f.privileged)}, {value:#06x}, {mask:#06x}, {cstr(labels)}, {cstr(cycles)}}},")
    t += ["};", "", "} // namespace krv", ""]
    write_if_changed(os.path.join(args.out, "m68000_tables.cpp"), "\n".join(t))


if __name__ == "__main__":
    main()
