#!/usr/bin/env python3
"""The layer check catches what it is for: a tree with one bad include (or Gui use) in a
lower layer fails, the same tree without it passes."""
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
LAYERS = ["protocol", "config", "db", "registry", "controller", "tagging", "ui", "screens/pig", "screens/cattle", "app"]

# (file, its text, should the check pass?)
CASES = [
    ("db/Sql.cpp", '#include "config/Errors.h"\n#include <QSqlQuery>\n', True),
    ("app/main.cpp", '#include "screens/pig/Pig_F.h"\n#include "ui/Messages.h"\n', True),
    ("db/Sql.cpp", '#include "ui/Messages.h"\n', False),          # upward
    ("controller/Link.cpp", '#include "ui/Widgets.h"\n', False),   # upward
    ("config/SetupIni.cpp", '#include "db/Sql.h"\n', False),       # upward
    ("screens/pig/Pig_F.cpp", '#include "screens/cattle/Cow_F.h"\n', False),  # sideways
    ("controller/Link.h", '#include <QColor>\n', False),           # Gui in the core
    ("registry/Registry.cpp", '#include <QtWidgets/QWidget>\n', False),
    ("protocol/Frame.h", '#include <QString>\n', False),           # protocol is plain C++
    ("db/Sql.cpp", '#include "tools/x.h"\n', False),               # no library folder
]


def make_tree(root: Path, file: str, text: str, link_gui_in=None):
    for layer in LAYERS:
        (root / layer).mkdir(parents=True, exist_ok=True)
        libs = "Qt6::Core Qt6::Widgets" if layer == link_gui_in else "Qt6::Core"
        (root / layer / "CMakeLists.txt").write_text(f"add_library(x STATIC a.cpp)\ntarget_link_libraries(x PUBLIC {libs})\n")
    if file:
        (root / file).write_text(text)


def run(root: Path) -> int:
    return subprocess.run([sys.executable, str(HERE / "check_layers.py"), str(root)],
                          capture_output=True, text=True).returncode


def main():
    failures = 0
    for file, text, ok in CASES:
        with tempfile.TemporaryDirectory() as d:
            make_tree(Path(d), file, text)
            rc = run(Path(d))
            if (rc == 0) != ok:
                print(f"FAIL {file}: {text.strip()!r}: exit {rc}, expected {'0' if ok else '1'}")
                failures += 1
    with tempfile.TemporaryDirectory() as d:
        make_tree(Path(d), "", "", link_gui_in="registry")
        if run(Path(d)) != 1:
            print("FAIL registry linking Qt6::Widgets passed")
            failures += 1
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
