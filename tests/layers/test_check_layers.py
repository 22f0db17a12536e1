#!/usr/bin/env python3
"""The layer check catches what it is for: a small tree that keeps the rule passes, and each
row breaks it one way (an include, a Qt header or module, a link, a test's link, a name a
layer may not use) and must fail for that reason.

    test_check_layers.py [--qt-headers DIR]
"""
import contextlib
import io
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# Each layer's library: its name, what it links (the layer below it and its Qt modules), and a
# source with the includes a clean tree has.
LAYERS = {
    "protocol": ("protocol", "", "#include <vector>\n"),
    "config": ("config", "Qt6::Core", "#include <QString>\n"),
    "db": ("db", "config Qt6::Core Qt6::Sql", '#include "config/a.h"\n#include <QSqlQuery>\n'),
    "registry": ("registry", "db", '#include "a.h"\n#include "db/a.h"\n#  include <QDateTime>\n'),
    "controller": ("controller", "protocol config Qt6::Core Qt6::SerialPort",
                   '#include "protocol/a.h"\n#include <QSerialPort>\n#include "a.moc"\n'),
    "tagging": ("tagging", "controller registry Qt6::Core", '#include "controller/a.h"\n#include "../registry/a.h"\n'),
    "ui": ("ui", "tagging Qt6::Gui Qt6::Widgets", '#include "tagging/a.h"\n#include <QFontMetrics>\n#include <QtWidgets/QWidget>\n'),
    "screens/pig": ("pig", "ui", '#include "ui/a.h"\n#include <QShortcut>\n'),
    "screens/cattle": ("cattle", "ui", '#include <ui/a.h>\n#include <QValidator>\n'),
    "app": ("app", "pig cattle", '#include "screens/pig/a.h"\n#include "screens/cattle/a.h"\n'),
}
TESTS = {
    "tests/common/CMakeLists.txt":
        "add_library(tagtestcore STATIC core.h core.cpp)\n"
        "target_link_libraries(tagtestcore PUBLIC controller db Qt6::Test)\n"
        "add_library(tagtestui STATIC ui.h ui.cpp)\n"
        "target_link_libraries(tagtestui PUBLIC tagtestcore ui Qt6::Widgets)\n",
    "tests/common/core.h": '#include "controller/a.h"\n#include <QTest>\n',
    "tests/common/core.cpp": '#include "tests/common/core.h"\n#include "db/a.h"\n#include <QSqlQuery>\n',
    "tests/common/ui.h": '#include "tests/common/core.h"\n#include "ui/a.h"\n',
    "tests/common/ui.cpp": '#include "tests/common/ui.h"\n#include <QWidget>\n',
    "tests/controller/CMakeLists.txt":
        "add_executable(tst_c tst_c.cpp)\ntarget_link_libraries(tst_c PRIVATE tagtestcore Qt6::Test)\n",
    "tests/controller/tst_c.cpp":
        '#include "controller/a.h"\n#include "tests/common/core.h"\n#include <QSignalSpy>\n#include "tst_c.moc"\n',
    "tests/pig/CMakeLists.txt": "add_executable(tst_p tst_p.cpp)\ntarget_link_libraries(tst_p PRIVATE pig tagtestui)\n",
    "tests/pig/tst_p.cpp": '#include "screens/pig/a.h"\n#include "tests/common/ui.h"\n#include <QApplication>\n',
    "tests/shell/tst_s.cpp": '#include "app/a.h"\n#include "tests/pig/tst_p.cpp"\n#include <QSqlDatabase>\n',
    "tools/relay/Relay.h": "#include <vector>\n",
}

# (what the row shows, {file: its new text, "+file": text to append, file: None to remove it}, a part of the
# message it must fail with, or None when it must pass)
CASES = [
    ("a tree that keeps the rule", {}, None),
    # includes going up or sideways
    ("db includes ui", {"db/a.cpp": '#include "ui/a.h"\n'}, 'db/ may not include "ui/a.h"'),
    ("config includes db", {"config/a.cpp": '#include "db/a.h"\n'}, 'config/ may not include "db/a.h"'),
    ("controller includes tagging", {"controller/a.cpp": '#include "tagging/a.h"\n'}, "tagging/ is not below it"),
    ("tagging includes ui", {"tagging/a.cpp": '#include "ui/a.h"\n'}, 'tagging/ may not include "ui/a.h"'),
    ("pig includes cattle", {"screens/pig/a.cpp": '#include "screens/cattle/a.h"\n'}, "screens/cattle/ is not below it"),
    ("db includes a tool", {"db/a.cpp": '#include "tools/relay/Relay.h"\n'}, "in no library folder"),
    # every include form
    ("a header without its folder", {"registry/a.cpp": '#include "Widgets.h"\n', "ui/Widgets.h": ""},
     "without its folder"),
    ("a project folder in angle brackets", {"db/a.cpp": "#include <ui/a.h>\n"}, 'db/ may not include <ui/a.h>'),
    ("a spaced directive", {"registry/a.cpp": '#  include "ui/a.h"\n'}, 'registry/ may not include "ui/a.h"'),
    ("an indented directive", {"registry/a.cpp": '  # include "ui/a.h"\n'}, 'registry/ may not include "ui/a.h"'),
    ("a relative path up", {"registry/a.cpp": '#include "../ui/a.h"\n'}, 'registry/ may not include "../ui/a.h"'),
    ("a relative path out of the tree", {"registry/a.cpp": '#include "../../x.h"\n'}, "outside the source tree"),
    # inside a layer
    ("the connection includes the statement layer",
     {"db/Dm_F.cpp": '#include "db/Dm_F.h"\n#include "db/Sql.h"\n', "db/Dm_F.h": "", "db/Sql.h": ""},
     'db/Dm_F may not include "db/Sql.h" (db/Sql stands on db/Dm_F)'),
    ("the error kinds include the connection, beside them",
     {"db/DbFailure.h": '#include "Dm_F.h"\n', "db/Dm_F.h": ""}, "db/DbFailure may not include"),
    ("the statement layer includes the connection and the error kinds",
     {"db/Sql.cpp": '#include "db/Sql.h"\n#include "db/Dm_F.h"\n#include "db/DbFailure.h"\n',
      "db/Sql.h": "", "db/Dm_F.h": '#include "db/DbFailure.h"\n', "db/DbFailure.h": ""}, None),
    # names only some layers may use: the login's run values
    ("the workflow writes in the login's name",
     {"+tagging/a.cpp": "QString Who() { return LoginUserName; }\n"},
     "tagging/a.cpp:3: tagging/ may not name LoginUserName"),
    ("a screen opens on the login's date", {"+screens/pig/a.cpp": "QDate d = ServerDate.date();\n"},
     "screens/pig/ may not name ServerDate"),
    ("the registry declares the login's outcome", {"registry/a.h": "#pragma once\nextern bool LoginOk;\n"},
     "registry/a.h:2: registry/ may not name LoginOk"),
    ("the shared screen asks whether the login was offline",
     {"+ui/a.cpp": "bool f() { return !LoginOffline && LoginUserId.isEmpty(); }\n"},
     "ui/ may not name LoginOffline"),
    ("the run values in app/ and db/, and below only in comments, texts and longer names",
     {"+app/a.cpp": "bool Ok() { return LoginOk && ServerDate.isValid(); }\n",
      "+db/a.cpp": "QString LoginUserId;\nbool LoadServerDate();\n",
      "+ui/a.cpp": "// the operator, once LoginUserId\n/* LoginOk\n   ServerDate */\n"
                   "const char* t = \"LoginUserName\";\nauto d = GetServerDate();\nbool LoadServerDate();\n"},
     None),
    # Qt modules by include
    ("Gui in controller: <QColor>", {"controller/a.h": "#include <QColor>\n"}, "may not use Qt Gui"),
    ("Gui in registry: <QFontMetrics>", {"registry/a.cpp": "#include <QFontMetrics>\n"}, "may not use Qt Gui"),
    ("Gui in controller: <QShortcut>", {"controller/a.cpp": "#include <QShortcut>\n"}, "may not use Qt Gui"),
    ("Gui in config: <QValidator>", {"config/a.cpp": "#include <QValidator>\n"}, "may not use Qt Gui"),
    ("Gui in tagging: <QtGui/QColor>", {"tagging/a.cpp": "#include <QtGui/QColor>\n"}, "may not use Qt Gui"),
    ("Gui by its file name: <qfontmetrics.h>", {"db/a.cpp": "#include <qfontmetrics.h>\n"}, "may not use Qt Gui"),
    ("Widgets in quotes", {"controller/a.cpp": '#include "QWidget"\n'}, "may not use Qt Widgets"),
    ("Widgets module header", {"registry/a.cpp": "#include <QtWidgets>\n"}, "may not use Qt Widgets"),
    ("Sql in tagging", {"tagging/a.cpp": "#include <QSqlQuery>\n"}, "may not use Qt Sql"),
    ("SerialPort in registry", {"registry/a.cpp": "#include <QSerialPort>\n"}, "may not use Qt SerialPort"),
    ("Qt in protocol", {"protocol/a.h": "#include <QString>\n"}, "may not use Qt Core"),
    ("a Qt-looking header of no module", {"config/a.cpp": "#include <QNoSuchClass>\n"}, "in no installed Qt module"),
    # links
    ("registry links ui", {"+registry/CMakeLists.txt": "target_link_libraries(registry PUBLIC ui)\n"},
     "registry (registry/) links ui"),
    ("controller links tagging", {"+controller/CMakeLists.txt": "target_link_libraries(controller PRIVATE tagging)\n"},
     "links tagging, and tagging/ is not below it"),
    ("an upward link written in another folder", {"+app/CMakeLists.txt": "target_link_libraries(db PUBLIC ui)\n"},
     "db (db/) links ui"),
    ("registry links Qt6::Widgets", {"+registry/CMakeLists.txt": "target_link_libraries(registry PUBLIC Qt6::Widgets)\n"},
     "registry/ may not use Qt Widgets"),
    ("controller links Qt6::Gui", {"+controller/CMakeLists.txt": "target_link_libraries(controller PUBLIC Qt6::Gui)\n"},
     "controller/ may not use Qt Gui"),
    ("tagging links Qt6::Sql", {"+tagging/CMakeLists.txt": "target_link_libraries(tagging PUBLIC Qt6::Sql)\n"},
     "tagging/ may not use Qt Sql"),
    ("protocol links Qt6::Core", {"+protocol/CMakeLists.txt": "target_link_libraries(protocol PUBLIC Qt6::Core)\n"},
     "protocol/ may not use Qt Core"),
    ("a link through a variable", {"+db/CMakeLists.txt": "target_link_libraries(db PUBLIC ${UPPER})\n"},
     "links through '${UPPER}'"),
    ("a library building a file of another folder",
     {"+registry/CMakeLists.txt": "target_sources(registry PRIVATE ../ui/a.cpp)\n"}, "a file of another folder"),
    ("a layer linking a test library", {"+ui/CMakeLists.txt": "target_link_libraries(ui PUBLIC tagtestcore)\n"},
     "which is in no library folder"),
    # tests
    ("a controller test links the ui test library",
     {"tests/controller/CMakeLists.txt": "add_executable(tst_c tst_c.cpp)\ntarget_link_libraries(tst_c PRIVATE tagtestui)\n"},
     "links the test library tagtestui, which reaches ui/"),
    ("a controller test links ui", {"+tests/controller/CMakeLists.txt": "target_link_libraries(tst_c PRIVATE ui)\n"},
     "tst_c, a test of controller/, links ui"),
    ("a controller test links Qt6::Widgets",
     {"+tests/controller/CMakeLists.txt": "target_link_libraries(tst_c PRIVATE Qt6::Widgets)\n"}, "may not use Qt Widgets"),
    ("a controller test includes ui", {"tests/controller/tst_c.cpp": '#include "ui/a.h"\n'},
     'a test of controller/ may not include "ui/a.h"'),
    ("a controller test includes a ui test piece", {"tests/controller/tst_c.cpp": '#include "tests/common/ui.h"\n'},
     "its test library reaches ui/"),
    ("a controller test uses Qt Gui", {"tests/controller/tst_c.cpp": "#include <QGuiApplication>\n"}, "may not use Qt Gui"),
    ("a registry test includes a pig test piece", {"tests/registry/tst_r.cpp": '#include "tests/pig/tst_p.cpp"\n'},
     "a piece of the tests of screens/pig/"),
    ("the lower test library includes ui", {"tests/common/core.cpp": '#include "ui/a.h"\n'},
     "the test library tagtestcore may not include"),
    ("the lower test library links Qt6::Widgets",
     {"+tests/common/CMakeLists.txt": "target_link_libraries(tagtestcore PUBLIC Qt6::Widgets)\n"},
     "the test library tagtestcore (it links"),
    ("a test piece in no test library", {"tests/common/loose.h": "#include <QString>\n"}, "belongs to no test library"),
    ("a test folder of no layer", {"tests/misc/tst_m.cpp": "#include <QString>\n"}, "tests no known layer"),
    ("a test defined in a function, read from the build's list of targets",
     {"targets": "tst_f\tEXECUTABLE\t{root}/tests/controller\ttagtestui;Qt6::Test\ttst_f.cpp\n"},
     "tst_f, a test of controller/, links the test library tagtestui"),
    # folders
    ("a layer folder missing", {"config/a.cpp": None, "config/a.h": None, "config/CMakeLists.txt": None,
                                "db/CMakeLists.txt": "add_library(db STATIC a.cpp)\n", "db/a.cpp": ""},
     "config/: missing layer folder"),
]


def make_tree(root: Path, changes: dict):
    files = {}
    for layer, (lib, links, source) in LAYERS.items():
        cml = f"add_library({lib} STATIC a.h a.cpp)\n"
        if links:
            cml += f"target_link_libraries({lib} PUBLIC {links})\n"
        files[f"{layer}/CMakeLists.txt"] = cml
        files[f"{layer}/a.h"] = "#pragma once\n"
        files[f"{layer}/a.cpp"] = source
    files["screens/CMakeLists.txt"] = "add_subdirectory(pig)\nadd_subdirectory(cattle)\n"
    files.update(TESTS)
    targets = None
    for path, text in changes.items():
        if path == "targets":
            targets = text.format(root=root)
        elif text is None:
            files.pop(path, None)
        elif path.startswith("+"):
            files[path[1:]] = files.get(path[1:], "") + text
        else:
            files[path] = text
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    for layer in LAYERS:  # a removed folder goes altogether
        d = root / layer
        if d.is_dir() and not any(d.iterdir()):
            d.rmdir()
    if targets is not None:
        (root / "targets.tsv").write_text(targets)
        return root / "targets.tsv"
    return None


def main(argv):
    headers = check_layers.find_qt_headers(argv[2] if len(argv) == 3 and argv[1] == "--qt-headers" else None)
    if headers is None:
        print("cannot find the Qt headers (give --qt-headers)", file=sys.stderr)
        return 2
    qt_map = check_layers.qt_header_map(headers)
    failures = 0
    for what, changes, reason in CASES:
        with tempfile.TemporaryDirectory() as d:
            root = Path(d) / "src"
            root.mkdir()
            targets = make_tree(root, changes)
            problems = check_layers.check(root.resolve(), qt_map, targets)
            if reason is None:
                ok = not problems
                expected = "passes"
            else:
                ok = any(reason in p for p in problems)
                expected = f"fails with '{reason}'"
            if not ok:
                failures += 1
                print(f"FAIL {what}: expected it {expected}; got:\n" + "\n".join(problems or ["no problem"]))
    # The command itself: exit 1 with a problem, 0 without.
    with tempfile.TemporaryDirectory() as d, contextlib.redirect_stdout(io.StringIO()), \
            contextlib.redirect_stderr(io.StringIO()):
        root = Path(d)
        command = ["check_layers.py", str(root), "--qt-headers", str(headers)]
        make_tree(root, {"db/a.cpp": '#include "ui/a.h"\n'})
        bad = check_layers.main(command)
        make_tree(root, {})
        good = check_layers.main(command)
        if (bad, good) != (1, 0):
            failures += 1
            print(f"FAIL the command's exit status: {bad} with a problem, {good} without")
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
