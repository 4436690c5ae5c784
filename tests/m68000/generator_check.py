#!/usr/bin/env python3
# Checks that the handler generator refuses descriptions that disagree with
# the catalogue or with their own stated cycles and labels, or that leave a
# form undescribed. Each case is the family folder with NOP described by the
# case alone.
import os
import shutil
import subprocess
import sys
import tempfile

GEN = sys.argv[1]
FAMILIES = os.path.join(os.path.dirname(GEN), "families")

CASES = [
    ("good", 0, 'form("nop", BOUNDARY(), state=765, cycles=[4], labels=[2])'),
    ("wrong state", 1, 'form("nop", BOUNDARY(), state=766, cycles=[4], labels=[2])'),
    ("wrong cycles", 1, 'form("nop", BOUNDARY(), state=765, cycles=[6], labels=[2])'),
    ("wrong labels", 1, 'form("nop", BOUNDARY(), state=765, cycles=[4], labels=[2, 4])'),
    ("unknown stem", 1, 'form("nopx", BOUNDARY(), cycles=[4], labels=[2])'),
    ("label above 24", 1, 'form("nop", [ADVANCE, SAMPLE, PREFETCH(label=26), DISPATCH], cycles=[4], labels=[26])'),
    ("dynamic time unstated", 1, 'form("nop", [DYN("2"), BOUNDARY()], cycles=[4], labels=[2])'),
]
WRONG_FAMILY = 'FAMILY = "shift"\nFORMS = [form("nop", BOUNDARY(), cycles=[4], labels=[2])]\n'
NOP = CASES[0][2] + ","  # as system.py describes it

failed = 0
with tempfile.TemporaryDirectory() as tmp:
    fam = os.path.join(tmp, "families")
    out = os.path.join(tmp, "out")
    for name, want_fail, text in CASES + [("wrong family", 1, None), ("undescribed form", 1, "")]:
        shutil.rmtree(fam, ignore_errors=True)
        shutil.copytree(FAMILIES, fam, ignore=shutil.ignore_patterns("__pycache__"))
        system = os.path.join(fam, "system.py")
        with open(system) as fh:
            described = fh.read()
        if NOP not in described:
            sys.exit(f"FAIL system.py does not describe NOP as {NOP}")
        with open(system, "w") as fh:
            fh.write(described.replace(NOP, ""))
        with open(os.path.join(fam, "probe.py"), "w") as fh:
            fh.write("from dsl import *\n")
            fh.write(WRONG_FAMILY if text is None else f'FAMILY = "core"\nFORMS = [{text}]\n')
        r = subprocess.run([sys.executable, GEN, "--out", out, "--families", fam], capture_output=True, text=True)
        if (r.returncode != 0) != bool(want_fail):
            print(f"FAIL {name}: exit {r.returncode} {r.stderr.strip()}")
            failed += 1
        else:
            print(f"ok   {name}: {r.stderr.strip() or 'generated'}")
sys.exit(1 if failed else 0)
