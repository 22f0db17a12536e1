#!/usr/bin/env python3
"""Checks the library layers from the sources and the build files.

Each library folder is one layer; a layer may include from and link with only itself and the
layers below it, and may use only the Qt modules it is allowed (protocol none at all, the core
Qt Core with Sql or SerialPort where it needs them, Gui and Widgets from ui up). Checked:

  includes  every form: "folder/x.h", <folder/x.h>, "x.h" beside the file or not, "../x/y.h",
            spaced and indented directives; a Qt header is checked by the module it belongs to
            (read from the installed Qt headers), so <QFontMetrics> counts as Qt Gui; inside a
            layer, the files FILE_ORDER lists include only the files listed before them
  links     target_link_libraries of every target: a link up (registry linking ui), a link to
            a Qt module the layer may not use, a link through a variable
  sources   a library builds only the files of its own folder
  tests     a test links and includes nothing above the layer it tests (tests/controller tests
            the controller, so it may not reach ui or Qt Widgets); the shared test libraries in
            tests/common count as the highest layer they link
  names     names only some layers may use in their code (comments and texts aside): the login's
            run values (db/RunValues.h) are read in app/ alone, which hands them down in the
            station's parts

Prints every problem and exits 1; exits 0 when there is none, 2 when it cannot check.

    check_layers.py SOURCE_ROOT [--targets FILE] [--qt-headers DIR]

--targets names the file the build writes (tests/CMakeLists.txt): every target with its folder,
links and sources as CMake resolved them, functions and variables included. Without it only
what the CMakeLists.txt files say outside functions is read.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path, PurePosixPath

# Bottom first: a layer may use any layer before it in this list.
LAYERS = [
    "protocol",
    "config",
    "db",
    "registry",
    "controller",
    "tagging",
    "ui",
    "screens/pig",
    "screens/cattle",
    "app",
]
# Layers that may not use each other although one is listed first.
SIBLINGS = {("screens/cattle", "screens/pig")}
# Inside a layer, files that stand on each other, bottom first (by path without the suffix): a
# file of a list may include the files before it, never one after it. db/: the error kinds and
# counters and the one-result rule below the connection, the connection below the statements.
FILE_ORDER = {
    "db": ["db/DbFailure", "db/OneResult", "db/Dm_F", "db/Sql"],
}
# Names only the listed layers may use in code (comments and string literals do not count):
# (names, the layers that may, why). db/ keeps and fills the login's run values; app/ reads
# them and builds the station's parts from them (ui/StationParts.h), which carry the operator
# and the working date down to the screens and the workflow.
RESERVED_NAMES = [
    (("LoginOk", "LoginUserId", "LoginUserName", "ServerDate", "LoginOffline"), {"db", "app"},
     "the login's run values are read in app/ alone: take them from the station's parts"),
]
# Layers whose folder may be missing: tagging/ is being built.
OPTIONAL_LAYERS: set = set()
# The Qt modules each layer may use, by include and by link.
CORE = {"Core"}
WIDGETS = {"Core", "Gui", "Widgets"}
LAYER_QT = {
    "protocol": set(),
    "config": CORE,
    "db": CORE | {"Sql", "Network"},  # Network: the password digest of the operators kept for an offline login
    "registry": CORE | {"Sql"},
    "controller": CORE | {"SerialPort"},
    "tagging": CORE,
    "ui": WIDGETS,
    "screens/pig": WIDGETS,
    "screens/cattle": WIDGETS,
    "app": WIDGETS,
}
# The layer each test folder tests; tests/<layer or its last part> needs no entry here.
# tests/common holds the shared test libraries: each counts as the layers it links.
TEST_AREAS = {
    "tests/shell": "app",
    "tests/check": "app",
    "tests/kiosk": "app",
    "fuzz": "tagging",
}
TEST_LIBRARIES = "tests/common"
# Folders outside the layers whose files tests may use (tools the tests drive).
TOOLS = ("tools/",)
SOURCE_SUFFIXES = {".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".inl", ".ipp"}
# Files the build generates next to what includes them.
GENERATED = re.compile(r"^(.*\.moc|moc_.*\.cpp|ui_.*\.h|qrc_.*\.cpp)$")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
QT_LOOKING = re.compile(r"^Q[A-Z]|^Qt[A-Z]")
QT_TARGET = re.compile(r"^Qt6?::(\w+)$")


# Comments, string and character literals, for the names check (what they hold is no use of a name).
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def code_only(text: str) -> str:
    """The text with its comments and literals blanked, its lines kept where they were."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def allowed(src: str, dst: str) -> bool:
    """May layer src use layer dst?"""
    if src == dst:
        return True
    if (src, dst) in SIBLINGS or (dst, src) in SIBLINGS:
        return False
    return LAYERS.index(dst) < LAYERS.index(src)


def closure(layers) -> set:
    """Every layer that one of `layers` may use."""
    return {d for d in LAYERS if any(allowed(s, d) for s in layers)}


def qt_for(layers, test=False) -> set:
    modules = {"Test"} if test else set()
    for d in layers:
        modules |= LAYER_QT[d]
    return modules


def owner(rel: str):
    """The layer a path inside the tree belongs to, or None."""
    best = None
    for layer in LAYERS:
        if rel == layer or rel.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def test_area(rel: str):
    """For a path under tests/ or fuzz/: (area folder, its layer or None); None elsewhere."""
    parts = PurePosixPath(rel).parts
    if not parts or parts[0] not in ("tests", "fuzz"):
        return None
    folder = "fuzz" if parts[0] == "fuzz" else "/".join(parts[:2])
    if folder in TEST_AREAS:
        return folder, TEST_AREAS[folder]
    if folder == TEST_LIBRARIES or len(parts) < 2:
        return folder, None
    name = parts[1]
    for layer in LAYERS:
        if layer == name or layer.split("/")[-1] == name:
            return folder, layer
    return folder, None


# --- Qt headers ---------------------------------------------------------------------------

def find_qt_headers(given):
    candidates = [given] if given else []
    for tool, args in (("qtpaths6", ["--query", "QT_INSTALL_HEADERS"]), ("qmake6", ["-query", "QT_INSTALL_HEADERS"]),
                       ("qtpaths", ["--query", "QT_INSTALL_HEADERS"])):
        if not given and shutil.which(tool):
            try:
                out = subprocess.run([tool] + args, capture_output=True, text=True, timeout=20).stdout.strip()
                candidates.append(out)
            except (OSError, subprocess.SubprocessError):
                pass
    if not given:
        candidates += ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"]
    for c in candidates:
        if c and (Path(c) / "QtCore" / "QString").is_file():
            return Path(c)
    return None


def qt_header_map(headers: Path):
    """Header name -> the Qt modules holding it; module folder names (QtGui) -> module."""
    names, folders = {}, {}
    for d in headers.iterdir():
        if d.is_dir() and d.name.startswith("Qt"):
            module = d.name[2:]
            folders[d.name] = module
            for f in d.iterdir():
                if f.is_file():
                    names.setdefault(f.name, set()).add(module)
    return names, folders


# --- CMakeLists.txt -----------------------------------------------------------------------

LIB_KEYWORDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE", "IMPORTED", "GLOBAL", "EXCLUDE_FROM_ALL", "UNKNOWN"}
EXE_KEYWORDS = {"WIN32", "MACOSX_BUNDLE", "EXCLUDE_FROM_ALL", "IMPORTED", "GLOBAL"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}
SOURCE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


def cmake_commands(text: str):
    """(command in lower case, [arguments], line) of each command call, comments dropped."""
    out = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c == "#":
            while i < n and text[i] != "\n":
                i += 1
        elif c.isalpha() or c == "_":
            m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\s*\(").match(text, i)
            if not m:
                i += 1
                continue
            name = m.group(0)[:-1].strip().lower()
            start_line = line
            i = m.end()
            args, cur, depth, quoted = [], "", 1, False
            while i < n:
                c = text[i]
                if c == "\n":
                    line += 1
                if quoted:
                    if c == "\\" and i + 1 < n:
                        cur += text[i + 1]
                        i += 2
                        continue
                    if c == '"':
                        quoted = False
                    else:
                        cur += c
                elif c == '"':
                    quoted = True
                elif c == "#":
                    while i < n and text[i] != "\n":
                        i += 1
                    continue
                elif c == "(":
                    depth += 1
                    cur += c
                elif c == ")":
                    depth -= 1
                    if depth == 0:
                        i += 1
                        break
                    cur += c
                elif c.isspace():
                    if cur:
                        args.append(cur)
                    cur = ""
                else:
                    cur += c
                i += 1
            if cur:
                args.append(cur)
            out.append((name, args, start_line))
        else:
            i += 1
    return out


class Target:
    def __init__(self, name, kind, folder, where):
        self.name, self.kind, self.folder, self.where = name, kind, folder, where
        self.links = []    # (library, where)
        self.sources = []  # (source as written, folder it is relative to, where)


def resolve_var(arg: str, folder: str):
    """Replaces the variables that name folders; None when another variable is left."""
    arg = arg.replace("${TAGSTATION_ROOT}/", "").replace("${TAGSTATION_ROOT}", ".")
    arg = arg.replace("${CMAKE_SOURCE_DIR}/", "").replace("${PROJECT_SOURCE_DIR}/", "")
    arg = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}/", folder + "/" if folder != "." else "")
    arg = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder)
    return None if "${" in arg else arg


def read_cmake(root: Path, targets: dict, problems: list):
    """Reads add_library, add_executable, target_link_libraries and target_sources outside
    functions and macros from every CMakeLists.txt of the tree."""
    for cml in sorted(root.rglob("CMakeLists.txt")):
        rel_folder = cml.parent.relative_to(root).as_posix()
        if rel_folder.split("/")[0].startswith("build") or "/." in "/" + rel_folder:
            continue
        rel = cml.relative_to(root).as_posix()
        depth = 0
        for name, args, line in cmake_commands(cml.read_text(encoding="utf-8", errors="replace")):
            where = f"{rel}:{line}"
            if name in ("function", "macro"):
                depth += 1
                continue
            if name in ("endfunction", "endmacro"):
                depth = max(0, depth - 1)
                continue
            if depth or not args:
                continue
            if name in ("add_library", "add_executable"):
                tname = args[0]
                if "${" in tname or "ALIAS" in args or "IMPORTED" in args:
                    continue
                t = targets.get(tname)
                if t is None or t.folder is None:
                    t = Target(tname, "lib" if name == "add_library" else "exe", rel_folder, where)
                    t.links += targets[tname].links if tname in targets else []
                    targets[tname] = t
                skip = LIB_KEYWORDS if name == "add_library" else EXE_KEYWORDS
                t.sources += [(a, rel_folder, where) for a in args[1:] if a not in skip]
            elif name == "target_sources":
                t = targets.get(args[0])
                if t:
                    t.sources += [(a, rel_folder, where) for a in args[1:] if a not in SOURCE_KEYWORDS]
            elif name == "target_link_libraries":
                t = targets.get(args[0])
                if t is None:
                    t = targets.setdefault(args[0], Target(args[0], "lib", None, where))
                t.links += [(a, where) for a in args[1:] if a not in LINK_KEYWORDS]
            elif name == "link_libraries" and owner(rel_folder):
                problems.append(f"{where}: link_libraries() links every target of {owner(rel_folder)}/: "
                                f"name the links on the target")


def read_targets_file(path: Path, root: Path, targets: dict):
    """Merges the build's own list of targets (one per line: name, type, folder, links, sources)."""
    rroot = root.resolve()
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t") + [""] * 5
        name, kind, folder, links, sources = fields[:5]
        try:
            rel_folder = Path(folder).resolve().relative_to(rroot).as_posix()
        except ValueError:
            continue  # a target of another tree (an imported package's)
        where = f"{path.name}:{n} ({name})"
        t = targets.get(name)
        if t is None or t.folder is None:
            old = t
            t = targets[name] = Target(name, "exe" if kind == "EXECUTABLE" else "lib", rel_folder, where)
            if old:
                t.links += old.links
        known = {l for l, _ in t.links}
        t.links += [(l, where) for l in links.split(";") if l and l not in known and l not in LINK_KEYWORDS]
        for s in sources.split(";"):
            if s and Path(s).is_absolute():
                try:
                    s = Path(s).resolve().relative_to(rroot).as_posix()
                    t.sources.append((s, ".", where))
                except ValueError:
                    t.sources.append(("", ".", where))  # outside the tree
            elif s:
                t.sources.append((s, rel_folder, where))


def link_name(lib: str):
    """A link as written, without the generator expressions that only wrap it; None if unreadable."""
    m = re.fullmatch(r"\$<(?:LINK_ONLY|BUILD_INTERFACE):(.+)>", lib)
    if m:
        lib = m.group(1)
    if "$<" in lib or "${" in lib:
        return None
    return lib


def source_path(src: str, folder: str):
    """A source file as a path inside the tree (None for variables, '' outside the tree)."""
    src = resolve_var(src, folder)
    if src is None or src.startswith("$<"):
        return None
    p = PurePosixPath(src)
    if not p.is_absolute():
        p = PurePosixPath(folder) / p
    parts = []
    for part in p.parts:
        if part == "..":
            if not parts:
                return ""
            parts.pop()
        elif part != ".":
            parts.append(part)
    return "/".join(parts)


# --- the check ----------------------------------------------------------------------------

class Checker:
    def __init__(self, root: Path, qt_names, qt_folders, targets: dict):
        self.root, self.qt_names, self.qt_folders, self.targets = root, qt_names, qt_folders, targets
        self.problems = []
        self.top_folders = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
        self.top_folders |= {l.split("/")[0] for l in LAYERS}
        self._reach = {}
        self.file_libs = {}  # tests/common file -> the test libraries built from it
        for t in targets.values():
            if t.folder is not None and t.folder.startswith(TEST_LIBRARIES):
                for src, folder, _ in t.sources:
                    p = source_path(src, folder)
                    if p:
                        self.file_libs.setdefault(p, set()).add(t.name)

    def report(self, text):
        self.problems.append(text)

    # What a target or a test library stands for.
    def kind(self, t: Target):
        if t.folder is None:
            return ("none", None)
        layer = owner(t.folder)
        if layer:
            return ("layer", layer)
        area = test_area(t.folder)
        if area:
            return ("testlib", None) if area[0] == TEST_LIBRARIES else ("test", area)
        if t.folder.startswith(TOOLS):
            return ("tool", None)
        return ("other", None)

    def reach(self, name: str, seen=None):
        """The layers a test library links, through other test libraries too."""
        if name in self._reach:
            return self._reach[name]
        seen = seen or set()
        if name in seen:
            return set()
        seen.add(name)
        out = set()
        for lib, _ in self.targets[name].links:
            lib = link_name(lib)
            t = self.targets.get(lib) if lib else None
            if t is None:
                continue
            k, layer = self.kind(t)
            if k == "layer":
                out.add(layer)
            elif k == "testlib":
                out |= self.reach(lib, seen)
        self._reach[name] = out
        return out

    def check_links(self):
        for t in sorted(self.targets.values(), key=lambda t: t.name):
            k, info = self.kind(t)
            if k == "layer":
                self.check_layer_target(t, info)
            elif k == "testlib":
                layers = self.reach(t.name)
                self.check_qt_links(t, qt_for(closure(layers), test=True),
                                    f"the test library {t.name} (it links {', '.join(sorted(layers)) or 'no layer'})")
            elif k == "test":
                self.check_test_target(t, info)

    def check_layer_target(self, t: Target, layer: str):
        for lib, where in t.links:
            name = link_name(lib)
            if name is None:
                self.report(f"{where}: {t.name} ({layer}/) links through '{lib}': name the libraries, "
                            f"so the layer rule can read them")
                continue
            m = QT_TARGET.match(name)
            if m:
                if m.group(1) not in LAYER_QT[layer]:
                    self.report(f"{where}: {layer}/ may not use Qt {m.group(1)} ({t.name} links {name})")
                continue
            dst = self.targets.get(name)
            if dst is None:
                continue  # a library of the system
            dk, dlayer = self.kind(dst)
            if dk == "layer":
                if not allowed(layer, dlayer):
                    self.report(f"{where}: {t.name} ({layer}/) links {name}, and {dlayer}/ is not below it")
            else:
                self.report(f"{where}: {t.name} ({layer}/) links {name}, which is in no library folder")
        for src, folder, where in t.sources:
            p = source_path(src, folder)
            if p is None:
                self.report(f"{where}: {t.name} ({layer}/) builds '{src}': name its own files")
            elif owner(p) != layer:
                self.report(f"{where}: {t.name} ({layer}/) builds {src or p}, a file of another folder")

    def check_qt_links(self, t: Target, modules: set, what: str):
        for lib, where in t.links:
            name = link_name(lib)
            m = QT_TARGET.match(name or "")
            if m and m.group(1) not in modules:
                self.report(f"{where}: {what} may not use Qt {m.group(1)} (links {name})")

    def check_test_target(self, t: Target, area):
        folder, layer = area
        if layer is None:
            self.report(f"{t.where}: {t.name} is a test of {folder}/, which tests no known layer "
                        f"(name it after its layer, or add it to TEST_AREAS in tests/layers/check_layers.py)")
            return
        reachable = closure({layer})
        for lib, where in t.links:
            name = link_name(lib)
            if name is None or QT_TARGET.match(name):
                continue
            dst = self.targets.get(name)
            if dst is None:
                continue
            dk, dlayer = self.kind(dst)
            if dk == "layer" and dlayer not in reachable:
                self.report(f"{where}: {t.name}, a test of {layer}/, links {name} ({dlayer}/ is not below it)")
            elif dk == "testlib":
                above = sorted(self.reach(name) - reachable)
                if above:
                    self.report(f"{where}: {t.name}, a test of {layer}/, links the test library {name}, "
                                f"which reaches {', '.join(d + '/' for d in above)}")
            elif dk == "test" and dst.folder != t.folder:
                self.report(f"{where}: {t.name} links {name}, a target of another test folder")
        self.check_qt_links(t, qt_for(reachable, test=True), f"{t.name}, a test of {layer}/,")

    # Includes.
    def qt_modules(self, name: str):
        """The Qt modules of an include, or None when it names no Qt header."""
        first = name.split("/")[0]
        if "/" in name and first in self.qt_folders:
            return {self.qt_folders[first]}
        if "/" not in name and name in self.qt_names:
            return self.qt_names[name]
        if QT_LOOKING.match(name):
            return {"?"}
        return None

    def resolve(self, rel_file: str, kind: str, name: str):
        """What an include names: ('project', path) | ('qt', modules) | ('generated', None) |
        ('bare', candidates) | ('system', None)."""
        here = PurePosixPath(rel_file).parent
        if kind == '"':
            beside = source_path(name, here.as_posix())
            if beside == "" or name.startswith("."):
                return ("project", beside)
            if beside and (self.root / beside).is_file():
                return ("project", beside)
        if "/" in name or name.startswith(".."):
            p = source_path(name, ".")
            if p is not None and p.split("/")[0] in self.top_folders:
                return ("project", p)
            if kind == '"' and p and (self.root / p).is_file():
                return ("project", p)
        if GENERATED.match(name):
            return ("generated", None)
        modules = self.qt_modules(name)
        if modules is not None:
            return ("qt", modules)
        if kind == '"' and "/" not in name:
            found = sorted(f.relative_to(self.root).as_posix() for f in self.root.rglob(name)
                           if f.is_file() and not f.relative_to(self.root).as_posix().startswith("build"))
            return ("bare", found)
        return ("system", None)

    def check_file(self, f: Path):
        rel = f.relative_to(self.root).as_posix()
        layer = owner(rel)
        if layer:
            may = closure({layer})
            qt = LAYER_QT[layer]
            who = f"{layer}/"
        else:
            area = test_area(rel)
            if area is None:
                return
            folder, alayer = area
            if folder == TEST_LIBRARIES:
                libs = self.file_libs.get(rel)
                if not libs:
                    self.report(f"{rel}: belongs to no test library (list it in {TEST_LIBRARIES}/CMakeLists.txt)")
                    return
                layers = set().union(*(self.reach(l) for l in libs))
                who = f"the test library {', '.join(sorted(libs))}"
            elif alayer is None:
                self.report(f"{rel}: {folder}/ tests no known layer (name it after its layer, or add it to "
                            f"TEST_AREAS in tests/layers/check_layers.py)")
                return
            else:
                layers = {alayer}
                who = f"a test of {alayer}/"
            may = closure(layers)
            qt = qt_for(may, test=True)
        text = f.read_text(encoding="utf-8", errors="replace")
        if layer:
            self.check_names(rel, layer, text)
        for m in INCLUDE.finditer(text):
            kind, name = m.group(1), m.group(2).strip()
            line = text.count("\n", 0, m.start()) + 1
            shown = f'"{name}"' if kind == '"' else f"<{name}>"
            what, info = self.resolve(rel, kind, name)
            where = f"{rel}:{line}"
            if what == "project":
                self.check_project_include(where, who, layer, may, shown, info)
                self.check_file_order(where, rel, layer, shown, info)
            elif what == "qt":
                if "?" in info:
                    self.report(f"{where}: {shown} looks like Qt but is in no installed Qt module")
                elif not info & qt:
                    mods = "/".join(sorted(info))
                    allowed_mods = ", ".join(sorted(qt)) or "no Qt at all"
                    self.report(f"{where}: {who} may not use Qt {mods} ({shown}; it may use {allowed_mods})")
            elif what == "bare":
                where_found = f" (there is {', '.join(info)})" if info else ""
                self.report(f"{where}: includes {shown} without its folder, and it is not beside the file"
                            f"{where_found}: write the folder")

    def check_names(self, rel, layer, text):
        code = None
        for names, layers, why in RESERVED_NAMES:
            if layer in layers:
                continue
            if code is None:
                code = code_only(text)
            for m in re.finditer(r"\b(" + "|".join(map(re.escape, names)) + r")\b", code):
                line = code.count("\n", 0, m.start()) + 1
                self.report(f"{rel}:{line}: {layer}/ may not name {m.group(1)} ({why})")

    def check_file_order(self, where, rel, layer, shown, path):
        order = FILE_ORDER.get(layer or "", [])
        if not order or not path:
            return
        stem = lambda p: str(PurePosixPath(p).with_suffix(""))
        src, dst = stem(rel), stem(path)
        if src in order and dst in order and order.index(dst) > order.index(src):
            self.report(f"{where}: {src} may not include {shown} ({dst} stands on {src})")

    def check_project_include(self, where, who, layer, may, shown, path):
        if not path:
            self.report(f"{where}: {shown} points outside the source tree")
            return
        dst = owner(path)
        if dst:
            if dst not in may:
                self.report(f"{where}: {who} may not include {shown} ({dst}/ is not below it)")
            return
        if layer:
            self.report(f"{where}: {who} may not include {shown}, which is in no library folder")
            return
        # A test including a test piece or a tool.
        area = test_area(path)
        if area and area[0] == TEST_LIBRARIES:
            libs = self.file_libs.get(path, set())
            above = sorted(set().union(set(), *(self.reach(l) for l in libs)) - may)
            if above:
                self.report(f"{where}: {who} may not include {shown}: its test library reaches "
                            f"{', '.join(d + '/' for d in above)}")
        elif area and area[1] and area[1] not in may:
            self.report(f"{where}: {who} may not include {shown} (a piece of the tests of {area[1]}/)")
        elif not area and not path.startswith(TOOLS):
            self.report(f"{where}: {who} includes {shown}, which is in no library or test folder")

    def run(self):
        for layer in LAYERS:
            folder = self.root / layer
            if not folder.is_dir():
                if layer not in OPTIONAL_LAYERS:
                    self.report(f"{layer}/: missing layer folder")
                continue
            if not (folder / "CMakeLists.txt").is_file():
                self.report(f"{layer}/: no CMakeLists.txt of its own")
            elif not any(t.kind == "lib" and t.folder == layer for t in self.targets.values()):
                self.report(f"{layer}/CMakeLists.txt: builds no library")
        files = []
        for top in [l for l in LAYERS] + ["tests", "fuzz"]:
            d = self.root / top
            if d.is_dir():
                files += [f for f in d.rglob("*") if f.is_file() and f.suffix in SOURCE_SUFFIXES]
        for f in sorted(set(files)):
            self.check_file(f)
        self.check_links()
        return self.problems


def check(root: Path, qt_map, targets_file=None):
    """Every problem of the tree at `root`; qt_map as qt_header_map gives it."""
    targets, problems = {}, []
    read_cmake(root, targets, problems)
    if targets_file:
        read_targets_file(targets_file, root, targets)
    checker = Checker(root, qt_map[0], qt_map[1], targets)
    checker.problems += problems
    return checker.run()


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root")
    ap.add_argument("--targets", help="the targets file the build writes")
    ap.add_argument("--qt-headers", help="the folder of the installed Qt headers (QtCore/, QtGui/, ...)")
    args = ap.parse_args(argv[1:])
    root = Path(args.root).resolve()
    headers = find_qt_headers(args.qt_headers)
    if headers is None:
        print("cannot find the Qt headers (give --qt-headers): without them no Qt include can be checked",
              file=sys.stderr)
        return 2
    if args.targets and not Path(args.targets).is_file():
        print(f"no targets file {args.targets}", file=sys.stderr)
        return 2
    problems = check(root, qt_header_map(headers), Path(args.targets) if args.targets else None)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) break the layer rule", file=sys.stderr)
        return 1
    print("layers: every include and every link goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
