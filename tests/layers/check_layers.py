#!/usr/bin/env python3
"""Checks the library layers from the sources.

Each library folder may include only from itself and from the folders below it; the folders
below `ui` (the core) may not use Qt Widgets or Qt Gui, and `protocol` uses no Qt at all.
Prints every include that breaks the rule and exits 1; exits 0 when there is none.

    check_layers.py SOURCE_ROOT
"""
import re
import sys
from pathlib import Path

# Bottom first: a folder may include from any folder before it in this list.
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
# Folders that are not allowed to include from each other although one is listed first.
SIBLINGS = {("screens/cattle", "screens/pig")}
# Qt modules each folder may not touch (by include and by link).
NO_GUI = {"protocol", "config", "db", "registry", "controller", "tagging"}
GUI_HEADERS = re.compile(r"^(QtWidgets|QtGui|QtOpenGL|QtSvg)/|^Q(Widget|Application|GuiApplication|Color|Font|Pixmap|Image|Painter|Dialog|Label|PushButton|MessageBox|Screen|Icon|Palette|KeyEvent|MouseEvent)\b")
QT_HEADER = re.compile(r"^Q[A-Z]|^Qt")
GUI_LINK = re.compile(r"Qt6?::(Widgets|Gui)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def owner(rel: str):
    """The layer folder a path inside the tree belongs to, or None."""
    best = None
    for layer in LAYERS:
        if rel == layer or rel.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def allowed(src: str, dst: str) -> bool:
    if src == dst:
        return True
    if (src, dst) in SIBLINGS or (dst, src) in SIBLINGS:
        return False
    return LAYERS.index(dst) < LAYERS.index(src)


def check(root: Path):
    problems = []
    for layer in LAYERS:
        folder = root / layer
        if not folder.is_dir():
            problems.append(f"{layer}/: missing layer folder")
            continue
        for f in sorted(folder.rglob("*")):
            if f.suffix not in {".h", ".hpp", ".cpp", ".cc"}:
                continue
            rel = f.relative_to(root).as_posix()
            src = owner(rel)
            text = f.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                kind, name = m.group(1), m.group(2)
                line = text.count("\n", 0, m.start()) + 1
                if kind == '"' and "/" in name:
                    dst = owner(name)
                    if dst is None:
                        problems.append(f"{rel}:{line}: includes \"{name}\", which is in no library folder")
                    elif not allowed(src, dst):
                        problems.append(f"{rel}:{line}: {src}/ may not include \"{name}\" ({dst}/ is not below it)")
                elif kind == "<":
                    if src == "protocol" and QT_HEADER.match(name):
                        problems.append(f"{rel}:{line}: protocol/ is plain C++ but includes <{name}>")
                    elif src in NO_GUI and GUI_HEADERS.match(name):
                        problems.append(f"{rel}:{line}: {src}/ may not use Qt Widgets or Gui (<{name}>)")
        cml = folder / "CMakeLists.txt"
        if not cml.is_file():
            problems.append(f"{layer}/: no CMakeLists.txt of its own")
        elif layer in NO_GUI:
            for n, l in enumerate(cml.read_text().splitlines(), 1):
                if GUI_LINK.search(l.split("#", 1)[0]):
                    problems.append(f"{layer}/CMakeLists.txt:{n}: {layer}/ may not link Qt Widgets or Gui")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(Path(argv[1]))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layer rule", file=sys.stderr)
        return 1
    print("layers: every include goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
