#!/usr/bin/env python3
"""What the README says a user types, read against the program and tools.

The program's options (its --help), what its headless example does, where its
data folder goes, the default keys and hotkeys (as the program names them), the
developer tools' arguments (their usage lines, the data folders ctest gives
them, the build tree), the conformance data's folders it names, every path it
names (in the source tree, the build tree or the data), what opm_render writes,
the environment variables it sets for dev.sh, and the options of cmake, ctest
and clang-format that it shows (their --help) with the cache variables, ctest
labels and test folders it names.

  readme_commands_test.py --source DIR --build DIR --ctest CTEST --facts FACTS
"""
import argparse
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)


# ---- The README -------------------------------------------------------------

def sections(text):
    """{heading: body} of the "## " sections."""
    out, name = {}, ""
    for line in text.splitlines(keepends=True):
        m = re.match(r"## (.+)", line)
        if m:
            name = m.group(1).strip()
            out[name] = ""
        else:
            out[name] = out.get(name, "") + line
    return out


def spans(text):
    """The inline code spans, a span wrapped over lines taken as one line."""
    flat = re.sub(r"\s*\n\s*", " ", text)
    return [s.strip() for s in re.findall(r"`([^`]+)`", flat)]


def blocks(text):
    """The lines of the indented code blocks."""
    return [line.strip() for line in text.splitlines() if line.startswith("    ") and line.strip()]


def bullets(text):
    """The items of a "- " list, each with its continuation lines."""
    out = []
    for line in text.splitlines():
        if line.startswith("- "):
            out.append(line[2:])
        elif out and line.startswith("  "):
            out[-1] += "\n" + line.strip()
    return out


def table(text, first_cell):
    """The body rows of the Markdown table whose header begins with first_cell."""
    rows, inside = [], False
    for line in text.splitlines():
        if not line.startswith("|"):
            inside = False
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == first_cell:
            inside = True
        elif inside and not set(line) <= set("|-: "):
            rows.append(cells)
    return rows


def words(command):
    try:
        return shlex.split(command)
    except ValueError:
        return command.split()


# ---- The program --------------------------------------------------------------

class program_options:
    def __init__(self, korvath):
        out = subprocess.run([korvath, "--help"], capture_output=True, text=True, timeout=30).stdout
        self.options = {"--help": None, "-h": None}
        self.versions = []
        for line in out.splitlines():
            m = re.match(r"\s+(--[a-z][a-z-]*)(?: ([A-Z][A-Za-z]*|WxH))?(?:\s|$)", line)
            if m:
                self.options[m.group(1)] = m.group(2)
            m = re.search(r"--version ID .*?:((?: [a-z0-9_]+)+)\s*$", line)
            if m:
                self.versions = m.group(1).split()
        if len(self.options) < 4 or not self.versions:
            fail("korvath --help lists no options or versions:\n" + out)

    def check(self, where, args, mention, build):
        """The arguments of a command line, or a mention of one option (mention)."""
        i, bare = 0, 0
        while i < len(args):
            a = args[i]
            i += 1
            if not a.startswith("-"):
                bare += 1
                if bare > 1:
                    fail(f"{where}: a second bare argument {a!r} (the program takes one ROM path)")
                check_build_path(where, a, build)
                continue
            if a not in self.options:
                fail(f"{where}: {a} is no option of the program (korvath --help)")
                continue
            value = self.options[a]
            if not value or (mention and i == len(args)):
                continue
            if i == len(args) or args[i].startswith("--"):
                fail(f"{where}: {a} wants a value ({value})")
                continue
            v = args[i]
            i += 1
            if a == "--version" and v not in self.versions:
                fail(f"{where}: --version {v}: no such version (known: {' '.join(self.versions)})")
            elif value == "N" and not re.fullmatch(r"-?\d+", v):
                fail(f"{where}: {a} {v}: not a number")
            elif value == "WxH" and not re.fullmatch(r"\d+x\d+", v):
                fail(f"{where}: {a} {v}: not WxH")
            check_build_path(where, v, build)


def in_build(path, build):
    return os.path.join(build, path[len("build/"):])


def check_build_path(where, token, build):
    if token.startswith("build/") and not os.path.exists(in_build(token, build)):
        fail(f"{where}: {token} is not in the build tree")


def run_program(korvath, args, env_extra, cwd, timeout=120):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "APPIMAGE")}
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    env.update(env_extra)
    try:
        return subprocess.run([korvath] + args, capture_output=True, text=True, cwd=cwd, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def check_program(readme, korvath, build, dev_sh):
    opts = program_options(korvath)
    tools_section = "Developer tools"
    usage = re.search(r'usage: \$0 (.*?)"', dev_sh)
    dev_commands = set(re.findall(r"(?:^|\| )([a-z]+)", usage.group(1))) if usage else set()
    if not dev_commands:
        fail("dev.sh has no usage line")
    headless = None
    for name, body in sections(readme).items():
        if name == tools_section:
            continue
        for text in spans(body) + blocks(body):
            w = words(text)
            env = []
            while w and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", w[0]):
                env.append(w[0].split("=")[0])
                w = w[1:]  # VAR=value before the command
            if not w:
                continue
            where = f"{name}: `{text}`"
            if w[0] == "./dev.sh":
                # A variable dev.sh does not read changes nothing, silently.
                for var in env:
                    if not re.search(r"\$\{?" + var + r"\b", dev_sh):
                        fail(f"{where}: dev.sh does not read {var}")
                if len(w) < 2 or w[1] not in dev_commands:
                    fail(f"{where}: dev.sh knows {' | '.join(sorted(dev_commands))}")
                elif w[1] == "run":
                    opts.check(where, w[2:], False, build)
            elif w[0] in ("build/korvath", "korvath"):
                check_build_path(where, w[0], build)
                opts.check(where, w[1:], False, build)
                if "--no-menu" in w and "--frames" in w and not headless:
                    headless = (where, w[1:])
            elif w[0].startswith("--"):
                opts.check(where, w, len(w) == 1, build)
    if not headless:
        fail("no headless example (build/korvath ... --no-menu --frames N)")
        return
    # The example as a user runs it: it plays its frames, ignores none of its
    # arguments and writes the screenshot it asks for.
    where, args = headless
    with tempfile.TemporaryDirectory() as tmp:
        args = [in_build(a, build) if a.startswith("build/") else a for a in args]
        r = run_program(korvath, args, {"XDG_DATA_HOME": tmp}, tmp)
        if r is None:
            fail(f"{where}: did not end")
            return
        if r.returncode != 0 or "ignored:" in r.stderr:
            fail(f"{where}: exit {r.returncode}\n{r.stderr}")
        if "--screenshot" in args:
            shot = os.path.join(tmp, args[args.index("--screenshot") + 1])
            head = open(shot, "rb").read(8) if os.path.isfile(shot) else b""
            if head != b"\x89PNG\r\n\x1a\n":
                fail(f"{where}: wrote no PNG to {shot}")


def check_data_folder(readme, korvath):
    body = sections(readme).get("Data folder", "")
    found = spans(body)
    names = [s for s in found if re.fullmatch(r"[^/$~ ]+/[^/ ]+", s)]
    homes = [s for s in found if s.startswith("~/")]
    files = [s for s in found if re.fullmatch(r"[\w.-]+\.(ini|log)", s)]
    # What makes a portable run: the sentence that sends the files beside the program.
    portable = [spans(s) for s in re.split(r"(?<=\.)\s", re.sub(r"\s+", " ", body)) if "beside the program" in s]
    portable = portable[0] if portable else []
    options = [s for s in portable if s.startswith("--")]
    markers = [s for s in portable if re.fullmatch(r"[\w.-]+\.txt", s)]
    if not names or not files or not options or not markers:
        fail("Data folder: want the folder's name, its files, the option and the file of a portable run")
        return

    def made(where, folder, run):
        if run is None:
            fail(f"Data folder: {where}: the program did not end")
            return
        for f in files:
            if not os.path.isfile(os.path.join(folder, f)):
                fail(f"Data folder: {where}: no {f} in {folder} (the program's log:\n{run.stderr})")

    # A run that has no game ends at once; it has made its folder and files.
    quick = ["--no-menu", "--frames", "1"]
    with tempfile.TemporaryDirectory() as tmp:
        xdg = os.path.join(tmp, "xdg")
        for n in names:
            run = run_program(korvath, quick, {"XDG_DATA_HOME": xdg}, tmp)
            made(f"`{n}` under $XDG_DATA_HOME", os.path.join(xdg, n), run)
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        for h in homes:
            # The folder itself, or the one it lies in.
            folder = h[2:].rstrip("/")
            if not any(folder == n or folder.endswith("/" + n) for n in names):
                folder = os.path.join(folder, names[0])
            made(f"`{h}`", os.path.join(home, folder), run_program(korvath, quick, {"HOME": home}, tmp))
        # Beside the program: a copy of it in a folder of its own.
        for how, extra, marker in [(f"`{o}`", [o], None) for o in options] + [(f"`{m}`", [], m) for m in markers]:
            bin_dir = tempfile.mkdtemp(dir=tmp)
            copy = os.path.join(bin_dir, "korvath")
            shutil.copy2(korvath, copy)
            if marker:
                open(os.path.join(bin_dir, marker), "w").close()
            made(f"{how} beside the program", bin_dir, run_program(copy, extra + quick, {"HOME": home}, tmp))


# ---- Keys -------------------------------------------------------------------

key_aliases = {"Esc": ["Escape"], "arrow keys": ["Up", "Down", "Left", "Right"],
               "D-pad": ["D-Up", "D-Down", "D-Left", "D-Right"]}

# The README's hotkey rows (their first words) and the hotkeys they name, in order.
hotkey_rows = {"menu": ["menu"], "quick save, quick load": ["quick_save", "quick_load"],
               "previous, next slot": ["slot_prev", "slot_next"], "screenshot": ["screenshot"],
               "full screen": ["fullscreen"], "rewind": ["rewind"], "pause": ["pause"],
               "reset the game": ["reset"], "FPS display": ["toggle_fps"]}


def spread(text):
    """"light, medium, heavy punch" -> the three punches; "up, down" -> both."""
    parts = [p.strip() for p in text.split(",")]
    last = parts[-1].split()
    if len(last) > 1 and all(len(p.split()) == 1 for p in parts[:-1]):
        return [p + " " + " ".join(last[1:]) for p in parts[:-1]] + [parts[-1]]
    return parts


def key_items(cell):
    """A cell of keys, one item per input: (key, alternate key or None)."""
    out = []
    for item in [p.strip() for p in cell.split(",")]:
        if item in key_aliases:
            out += [(k, None) for k in key_aliases[item]]
            continue
        main, _, alt = item.partition(" or ")
        out.append((key_aliases.get(main, [main])[0], alt or None))
    return out


def check_keys(readme, facts):
    lines = subprocess.run([facts], capture_output=True, text=True, timeout=30).stdout.splitlines()
    inputs = {}  # "p1 light punch" -> (key, alt, button)
    hotkeys = {}
    for line in lines:
        f = line.split("\t")
        if f[0] == "input":
            label = re.sub(r"\s*\(.*\)", "", f[2]).lower()
            inputs[label] = (f[3], f[4], f[5])
        elif f[0] == "hotkey":
            hotkeys[f[1]] = (f[3], f[4])
    if not inputs or not hotkeys:
        fail("the program's key tables are empty")
        return
    body = sections(readme).get("Keys", "")

    def same(where, have, want_key, want_alt):
        if have[0] != want_key or have[1] != (want_alt or "-"):
            shown = have[0] + ("" if have[1] == "-" else " or " + have[1])
            fail(f"Keys: {where}: the program's default is {shown}")

    rows = table(body, "input")
    if not rows:
        fail("Keys: no table of the inputs")
    for cells in rows:
        names = spread(cells[0])
        for player, cell in enumerate(cells[1:], 1):
            items = key_items(cell)
            if len(items) != len(names):
                fail(f"Keys: {cells[0]}: {len(names)} inputs, {len(items)} keys for player {player}")
                continue
            for name, (key, alt) in zip(names, items):
                label = f"coin {player}" if name == "coin" else f"p{player} {name}"
                if label not in inputs:
                    fail(f"Keys: no input {label!r} in the program")
                    continue
                same(f"{label} {key}", inputs[label], key, alt)
    m = re.search(r"Service coin (\S+), service mode \(test\) (\S+)\.", body)
    if not m:
        fail("Keys: the service coin and service mode keys are not said")
    else:
        same(f"service coin {m.group(1)}", inputs.get("service coin", ("?", "-")), m.group(1), None)
        same(f"service mode {m.group(2)}", inputs.get("service mode", ("?", "-")), m.group(2), None)
    m = re.search(r"On a game controller: the (\S+) or left stick, punches ([^,]+), ([^,]+), ([^,]+), kicks ([^,]+), "
                  r"([^,]+), ([^,]+), (\S+), coin (\S+?)[;.]", re.sub(r"\s+", " ", body))
    if not m:
        fail("Keys: the controller's buttons are not said")
    else:
        want = dict(zip(["up", "down", "left", "right"], key_aliases.get(m.group(1), [m.group(1)] * 4)))
        for i, name in enumerate(["light punch", "medium punch", "heavy punch", "light kick", "medium kick",
                                  "heavy kick", "start"]):
            want[name] = m.group(i + 2)
        for player in (1, 2):
            for name, button in want.items():
                have = inputs.get(f"p{player} {name}", ("", "", "?"))[2]
                if have not in key_aliases.get(button, [button]):
                    fail(f"Keys: p{player} {name} on the controller is {have}, not {button}")
            have = inputs.get(f"coin {player}", ("", "", "?"))[2]
            if have != m.group(9):
                fail(f"Keys: coin {player} on the controller is {have}, not {m.group(9)}")
    rows = table(body, "hotkey")
    if not rows:
        fail("Keys: no table of the hotkeys")
    said = set()
    for cells in rows:
        head = re.sub(r"\s*\(.*", "", cells[0])
        if head not in hotkey_rows:
            fail(f"Keys: the hotkey row {cells[0]!r} names no hotkey this test knows")
            continue
        keys = cells[1].split(";")[0]  # what follows ';' is the controller's
        items = [(k, a if a != "Alt+Return" else None) for k, a in key_items(keys)]
        if len(items) != len(hotkey_rows[head]):
            fail(f"Keys: {cells[0]}: {len(hotkey_rows[head])} hotkeys, {len(items)} keys")
            continue
        for hk, (key, alt) in zip(hotkey_rows[head], items):
            said.add(hk)
            same(f"hotkey {hk} {key}", hotkeys[hk], key, alt)
    for hk in hotkeys:
        if hk not in said:
            fail(f"Keys: the hotkey {hk} is not in the table")


# ---- Developer tools --------------------------------------------------------

def parse_usage(text):
    """A usage line as nodes: ("lit", w), ("var", w), ("opt", alts), ("grp", alts), ("rep", node)."""
    tokens = []
    for t in re.findall(r"[()\[\]|]|[^\s()\[\]|]+", text):
        if t.endswith("...") and len(t) > 3:
            tokens += [t[:-3], "..."]
        else:
            tokens.append(t)
    pos = 0

    def alts():
        nonlocal pos
        out = [seq()]
        while pos < len(tokens) and tokens[pos] == "|":
            pos += 1
            out.append(seq())
        return out

    def seq():
        nonlocal pos
        out = []
        while pos < len(tokens) and tokens[pos] not in ")]|":
            t = tokens[pos]
            pos += 1
            if t in "([":
                node = ("opt" if t == "[" else "grp", alts())
                pos += 1  # the closing bracket
            else:
                node = ("lit" if t.startswith("-") else "var", t)
            if pos < len(tokens) and tokens[pos] == "...":
                pos += 1
                node = ("rep", node)
            out.append(node)
        return out

    return seq()


def match(node, args, i):
    """The positions where node can end when it starts at args[i]."""
    kind, v = node
    if kind == "lit":
        return {i + 1} if i < len(args) and args[i] == v else set()
    if kind == "var":
        if i >= len(args) or (args[i].startswith("-") and not re.fullmatch(r"-?\d+", args[i])):
            return set()
        if v in ("N", "K", "T-STATES") and not re.fullmatch(r"\d+", args[i]):
            return set()
        return {i + 1}
    if kind == "rep":
        ends, todo = set(), match(v, args, i)
        while todo:
            e = todo.pop()
            if e not in ends:
                ends.add(e)
                todo |= match(v, args, e)
        return ends
    ends = set()
    for alt in v:
        ends |= match_seq(alt, args, i)
    return ends | ({i} if kind == "opt" else set())


def match_seq(nodes, args, i):
    ends = {i}
    for n in nodes:
        ends = set().union(*[match(n, args, e) for e in ends]) if ends else set()
    return ends


def first_word(node):
    kind, v = node
    if kind in ("lit", "var"):
        return v
    return first_word(v) if kind == "rep" else first_word(v[0][0]) if v and v[0] else ""


def literals(nodes):
    """Every option word of a usage."""
    out = set()
    for kind, v in nodes:
        if kind == "lit":
            out.add(v)
        elif kind == "rep":
            out |= literals([v])
        elif kind in ("opt", "grp"):
            for alt in v:
                out |= literals(alt)
    return out


def usage_accepts(nodes, args):
    """Options (units that begin with a dash) in any order, the rest in order."""
    options = [n for n in nodes if first_word(n).startswith("-")]
    positional = [n for n in nodes if not first_word(n).startswith("-")]
    seen = set()

    def go(i, left, p):
        key = (i, tuple(left), p)
        if key in seen:
            return False
        seen.add(key)
        if i == len(args) and all(options[k][0] == "opt" for k in left) and \
                all(n[0] == "opt" for n in positional[p:]):
            return True
        for k in left:
            for e in match(options[k], args, i):
                if e > i and go(e, [x for x in left if x != k], p):
                    return True
        if p < len(positional):
            for e in match(positional[p], args, i):
                if go(e, left, p + 1):
                    return True
        return False

    return go(0, list(range(len(options))), 0)


def ctest_data_args(ctest, build, testdata):
    """{tool file name: the data folders ctest gives it}."""
    import json
    out = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                         timeout=120).stdout
    found = {}
    root = os.path.normpath(testdata)
    for t in json.loads(out).get("tests", []):
        command = t.get("command") or []
        if not command:
            continue
        for a in command[1:]:
            p = os.path.normpath(a)
            if p.startswith(root + os.sep):
                found.setdefault(os.path.basename(command[0]), set()).add(os.path.relpath(p, root))
    return found


def check_tools(readme, build, ctest, testdata):
    body = sections(readme).get("Developer tools", "")
    items = bullets(body)
    if not items:
        fail("no developer tools")
        return
    data_args = ctest_data_args(ctest, build, testdata)
    data_prefix = "../shared/testdata/"
    for item in items:
        found = spans(item)
        tool = None
        for text in found:
            w = words(text)
            if not w or not w[0].startswith("build/tools/"):
                continue
            where = f"Developer tools: `{text}`"
            path = in_build(w[0], build)
            if not os.access(path, os.X_OK):
                fail(f"{where}: {w[0]} is not in the build tree")
                continue
            run = subprocess.run([path], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
            m = re.search(r"^usage: (\S+) ?(.*)$", run.stdout + run.stderr, re.M)
            if not m:
                fail(f"{where}: {w[0]} prints no usage line")
                continue
            tool = (os.path.basename(path), parse_usage(m.group(2)))
            args = w[1:]
            if " ".join(args) == m.group(2).strip():
                continue  # shown as the tool states it
            if not usage_accepts(tool[1], args):
                fail(f"{where}: the tool's usage is `{m.group(1)} {m.group(2)}`")
            for a in args:
                check_build_path(where, a, build)
                if a.startswith(data_prefix):
                    rel = os.path.normpath(a[len(data_prefix):])
                    given = data_args.get(tool[0])
                    if given and rel not in given:
                        fail(f"{where}: ctest gives {tool[0]} {', '.join(sorted(given))} of the data, not {rel}")
        for text in found:
            w = words(text)
            # A mention of a tool's option, in the item of that tool.
            if tool and len(w) == 1 and w[0].startswith("--") and w[0] not in literals(tool[1]):
                fail(f"Developer tools: `{text}` is no option of {tool[0]}")
        bench = next((s for s in found if s.rstrip("/") == "build/bench"), None)
        for text in found if bench else []:
            if re.fullmatch(r"[\w-]+/[\w-]+", text) and not os.path.exists(os.path.join(build, "bench", text)):
                fail(f"Developer tools: `{text}` is not in build/bench")


def check_data_folders(readme, testdata):
    """Every folder of the conformance data that the README names is in it: a path under
    ../shared/testdata/ anywhere, the folders that the paragraphs on the data name relative
    to it, and the names listed beside a path as its siblings (`.../opm/die`, `die_more`)."""
    prefix = "../shared/testdata/"
    if not os.path.isdir(testdata):
        print(f"no conformance data at {testdata}: the folders the README names in it are not checked")
        return

    def there(where, rel):
        if not os.path.exists(os.path.join(testdata, rel)):
            fail(f"{where}: `{rel}` is not in the conformance data ({testdata})")

    paragraphs = re.split(r"\n\s*\n", readme)
    for para in paragraphs:
        found = spans(para) + blocks(para)
        after = None  # the last data path named, whose siblings may follow
        for text in found:
            w = words(text)
            paths = [a for a in w if a.startswith(prefix)]
            for a in paths:
                rel = os.path.normpath(a[len(prefix):])
                if rel != ".":
                    there(f"`{text}`", rel)
                    after = rel
            if paths:
                continue
            base = os.path.basename(after) if after else None
            if after and base and re.fullmatch(r"[a-z][a-z0-9_]*", text) and text.startswith(base):
                there(f"`{text}` beside `{prefix}{after}`", os.path.join(os.path.dirname(after), text))
                continue
            after = None
        # The paragraphs on the data name its folders relative to it.
        if "`" + prefix + "`" in para or "Without the data" in para:
            for text in found:
                if re.fullmatch(r"[a-z0-9_]+(/[a-z0-9_]+)*/", text):
                    there(f"`{text}`", text.rstrip("/"))


def named_paths(text):
    """The backquoted words of text that name a file or folder: one word with a '/' or a file
    name's extension. Placeholders (an upper-case name such as NAME or DIR, <...>), options,
    settings, globs and paths on the user's system (/..., ~/..., $VAR) are none."""
    out = []
    for t in spans(text):
        if " " in t or not re.fullmatch(r"[\w./-]+", t) or t.startswith(("-", "/")):
            continue
        parts = [c for c in t.split("/") if c not in ("", ".", "..")]
        if any(re.fullmatch(r"[A-Z][A-Z0-9_]*", c.split(".")[0]) for c in parts):
            continue
        if "/" in t or re.fullmatch(r"[\w.-]*\.[A-Za-z][\w-]*", t):
            out.append(t)
    return out


def check_paths(readme, source, build, testdata, dev_sh):
    """Every backquoted path of the README is in the source tree, the build tree or the
    conformance data, as its section puts it: `build/...` in the build tree, a folder dev.sh
    builds into as such, `../shared/testdata/...` in the data, anything else from the top of
    the trees or inside (or beside) a folder the same section names. The files of the data
    folder are the program's own, made as it runs (check_data_folder runs it)."""
    prefix = "../shared/testdata/"
    data_there = os.path.isdir(testdata)
    folders = build_folders(dev_sh)
    made_by_the_program = set(spans(sections(readme).get("Data folder", "")))
    roots = [source, build] + ([testdata] if data_there else [])

    def places(path, bases):
        if path.startswith("build/") or path == "build":
            return [in_build(path, build)] if path != "build" else [build]
        if path.startswith(prefix):
            return [os.path.join(testdata, path[len(prefix):])]
        return [os.path.join(b, path) for b in bases]

    for name, body in sections(readme).items():
        if name == "Data folder":
            continue
        found = [p for p in named_paths(body) if p not in made_by_the_program]
        # The folders the section names, and the folders they lie in (whose other items
        # a sentence may name beside them).
        bases = list(roots)
        for path in found:
            for place in places(path, roots):
                if os.path.isdir(place):
                    bases += [os.path.normpath(place), os.path.dirname(os.path.normpath(place))]
        bases = list(dict.fromkeys(bases))
        # The paragraphs and list items that speak of the conformance data.
        on_data = set()
        for block in re.split(r"\n\s*\n|\n(?=- )", body):
            if prefix in block or "conformance data" in block or "KRV_TESTDATA_DIR" in block:
                on_data |= set(named_paths(block))
        for path in found:
            if path.rstrip("/") in folders:
                continue  # a build tree of dev.sh's, there once it has run
            if any(os.path.exists(p) for p in places(path, bases)):
                continue
            if not data_there and (path in on_data or path.startswith(prefix)):
                print(f"no conformance data at {testdata}: `{path}` is not checked")
                continue
            fail(f"{name}: `{path}` is in neither the source tree, the build tree nor the conformance data")


def check_opm_render(readme, build):
    body = re.sub(r"\s+", " ", sections(readme).get("Developer tools", ""))
    rate = re.search(r"(\d+)-bit (stereo|mono) WAV at ([\d,]+) Hz", body)
    clock = re.search(r"at ([\d,]+) Hz; one output frame per (\d+) clocks", body)
    if not rate or not clock:
        fail("Developer tools: opm_render's clock, frame and WAV rate are not said")
        return
    tool = os.path.join(build, "tools", "opm_render", "opm_render")
    bits, channels, hz = int(rate.group(1)), 2 if rate.group(2) == "stereo" else 1, int(rate.group(3).replace(",", ""))
    chip_hz, per_frame = int(clock.group(1).replace(",", "")), int(clock.group(2))
    if chip_hz // per_frame != hz:
        fail(f"Developer tools: {chip_hz} Hz / {per_frame} clocks is not {hz} Hz")
    with tempfile.TemporaryDirectory() as tmp:
        script, wav = os.path.join(tmp, "s.txt"), os.path.join(tmp, "o.wav")
        frames = 100
        with open(script, "w") as f:
            # Numbers decimal or 0x hex, a comment after '#'.
            f.write(f"# a key-off and a wait\nw 0x08 0\nt {frames * per_frame}\n")
        r = subprocess.run([tool, script, wav], capture_output=True, text=True, timeout=60)
        data = open(wav, "rb").read() if r.returncode == 0 and os.path.exists(wav) else b""
        if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            fail(f"Developer tools: opm_render wrote no WAV: {r.stderr}")
            return
        fmt = data.find(b"fmt ")
        _, have_channels, have_hz = struct.unpack_from("<HHI", data, fmt + 8)
        have_bits = struct.unpack_from("<H", data, fmt + 22)[0]
        size = struct.unpack_from("<I", data, data.find(b"data") + 4)[0]
        if (have_bits, have_channels, have_hz) != (bits, channels, hz):
            fail(f"Developer tools: opm_render writes {have_bits}-bit WAV, {have_channels} channels at {have_hz} Hz")
        if size != frames * have_channels * have_bits // 8:
            fail(f"Developer tools: {frames * per_frame} clocks gave {size * 8 // (have_channels * have_bits)} "
                 f"frames, not {frames}")
        with open(script, "w") as f:
            f.write("w 256 0\n")
        if subprocess.run([tool, script, wav], capture_output=True, timeout=60).returncode == 0:
            fail("Developer tools: opm_render takes a register above 0xff")


# ---- Outside tools: cmake, ctest, clang-format ------------------------------

def help_options(command):
    """The options a tool's help lists (the help of a mode such as cmake --build)."""
    r = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    return set(re.findall(r"(?:^|[\s,\[])(-{1,2}[A-Za-z][\w.-]*)", r.stdout + r.stderr, re.M))


def segments(text):
    """The commands of a line: its pipeline and list parts, each without VAR=value or xargs before it."""
    out, part = [], []
    for w in words(text) + ["|"]:
        if w in ("|", "||", "&&", ";"):
            while part and re.fullmatch(r"[A-Z_]+=\S*", part[0]):
                part = part[1:]
            if part and part[0] == "xargs":
                part = part[1:]
                while part and part[0].startswith("-"):
                    part = part[2:] if part[0] in ("-I", "-n", "-P", "-d", "-L", "-s", "-a", "-E") else part[1:]
            if part:
                out.append(part)
            part = []
        else:
            part.append(w)
    return out


def option_known(token, known, letters_join):
    """A token of an option as the tool takes it: the name, NAME=VALUE, or -XVALUE for a one-letter option."""
    if token in known or token.split("=")[0] in known:
        return True
    return letters_join and re.fullmatch(r"-[A-Za-z].+", token) is not None and token[:2] in known


def cache_variables(build):
    """The cache variables of the build tree that a user sets (not the internal ones)."""
    cache = os.path.join(build, "CMakeCache.txt")
    names = set()
    for line in open(cache).read().splitlines() if os.path.exists(cache) else []:
        m = re.match(r"([A-Za-z_][A-Za-z0-9_.-]*):(\w+)=", line)
        if m and m.group(2) not in ("INTERNAL", "STATIC"):
            names.add(m.group(1))
    return names


def build_folders(dev_sh):
    """The folders dev.sh builds into (`build DIR TARGETS...`)."""
    return set(re.findall(r"(?:^[ \t]*|;[ \t]*)build ([\w.-]+) ", dev_sh, re.M))


def folder_labels(dev_sh):
    """{folder: label} of the ctest runs of dev.sh that run one label of a folder alone."""
    return dict(re.findall(r"ctest --test-dir ([\w.-]+)[^\n]*? -L (\w+)", dev_sh))


def label_selects(ctest, build, label):
    """Whether a ctest label selects a test of the build tree, the label matched whole."""
    r = subprocess.run([ctest, "--test-dir", build, "-N", "-L", "^" + re.escape(label) + "$"], capture_output=True,
                       text=True, timeout=120)
    m = re.search(r"Total Tests: (\d+)", r.stdout)
    return bool(m) and int(m.group(1)) > 0


def check_outside_tools(readme, build, ctest, dev_sh):
    """Every cmake, ctest and clang-format option the README shows is one the installed tool takes,
    every cache variable it sets with -D is one the build has (cmake takes any -D), every
    ctest label it names, in a command or in prose, selects a test, and a ctest command's
    --test-dir is a build tree dev.sh makes."""
    cmake = os.path.join(os.path.dirname(ctest), "cmake")
    cmake = cmake if os.access(cmake, os.X_OK) else shutil.which("cmake")
    clang_format = shutil.which("clang-format")
    helps = {}
    variables = cache_variables(build)
    folders = build_folders(dev_sh)
    only = folder_labels(dev_sh)
    if not variables:
        fail(f"no CMakeCache.txt in {build}: the -D settings cannot be checked")
    if not folders:
        fail("dev.sh names no build folder")

    def known(key, command):
        if key not in helps:
            helps[key] = help_options(command)
        return helps[key]

    for name, body in sections(readme).items():
        for label in re.findall(r"\blabel\s+`([^`]+)`", re.sub(r"\s+", " ", body)):
            if not label_selects(ctest, build, label):
                fail(f"{name}: the label `{label}` selects no test (ctest -N -L ^{label}$)")
        for text in spans(body) + blocks(body):
            for w in words(text):
                m = re.fullmatch(r"-D([A-Za-z_][A-Za-z0-9_]*)(?::\w+)?=.*", w)
                if m and variables and m.group(1) not in variables:
                    fail(f"{name}: `{text}`: {m.group(1)} is no cache variable of the build (CMakeCache.txt)")
            for cmd in segments(text):
                tool, args = os.path.basename(cmd[0]), cmd[1:]
                where = f"{name}: `{text}`"
                if tool == "cmake":
                    mode = next((a for a in args if a in ("--build", "--install", "-E", "-P")), None)
                    if mode in ("-E", "-P"):
                        continue  # the tool's commands and scripts, not its options
                    opts = known(mode, [cmake, mode] if mode else [cmake, "--help"])
                    join = True
                elif tool == "ctest":
                    opts, join = known("ctest", [ctest, "--help"]), True
                elif tool == "clang-format":
                    if not clang_format:
                        print(f"clang-format is not installed: {where} is not checked")
                        continue
                    # Its options take one dash or two.
                    opts = {"--" + o.lstrip("-") for o in known("clang-format", [clang_format, "--help"])}
                    args = ["--" + a.lstrip("-") if a.startswith("-") else a for a in args]
                    join = False
                else:
                    continue
                test_dir, folder = build, "build"
                if tool == "ctest":
                    given = next((args[i + 1] for i, a in enumerate(args[:-1]) if a == "--test-dir"), None)
                    folder = given.rstrip("/") if given else None
                    if given is None:
                        fail(f"{where}: ctest without --test-dir runs in whatever folder the user is in")
                    elif folder not in folders:
                        fail(f"{where}: --test-dir {given} is no folder dev.sh builds into ({', '.join(sorted(folders))})")
                    elif folder != "build":
                        # Another tree of dev.sh's registers the same tests; it may not be built here.
                        other = os.path.join(os.path.dirname(build), folder)
                        test_dir = other if os.path.exists(os.path.join(other, "CTestTestfile.cmake")) else build
                for i, a in enumerate(args):
                    if a.startswith("-") and a != "-" and not option_known(a, opts, join):
                        fail(f"{where}: {a} is no option of {tool} (its --help)")
                    if tool == "ctest" and a in ("-L", "--label-regex") and i + 1 < len(args):
                        label = args[i + 1]
                        if folder in only and only[folder] != label:
                            fail(f"{where}: dev.sh builds in {folder} only the tests of label {only[folder]}")
                        r = subprocess.run([ctest, "--test-dir", test_dir, "-N", "-L", label], capture_output=True,
                                           text=True, timeout=120)
                        m = re.search(r"Total Tests: (\d+)", r.stdout)
                        if not m or int(m.group(1)) == 0:
                            fail(f"{where}: the label {label} selects no test (ctest -N -L {label})")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--ctest", required=True)
    p.add_argument("--facts", required=True)
    a = p.parse_args()
    a.source, a.build = os.path.abspath(a.source), os.path.abspath(a.build)
    readme = open(os.path.join(a.source, "README.md"), encoding="utf-8").read()
    dev_sh = open(os.path.join(a.source, "dev.sh"), encoding="utf-8").read()
    testdata = os.path.join(a.source, "..", "shared", "testdata")
    cache = os.path.join(a.build, "CMakeCache.txt")
    m = re.search(r"^KRV_TESTDATA_DIR:PATH=(.*)$", open(cache).read(), re.M) if os.path.exists(cache) else None
    if m:
        testdata = m.group(1)
    korvath = os.path.join(a.build, "korvath")
    check_program(readme, korvath, a.build, dev_sh)
    check_data_folder(readme, korvath)
    check_keys(readme, a.facts)
    check_tools(readme, a.build, a.ctest, testdata)
    check_data_folders(readme, testdata)
    check_paths(readme, a.source, a.build, testdata, dev_sh)
    check_opm_render(readme, a.build)
    check_outside_tools(readme, a.build, a.ctest, dev_sh)
    for f in failures:
        print("README.md: " + f)
    print(f"{len(failures)} wrong statements found" if failures else "the README's commands match the programs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
