#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (fuzz/corpus/<target>/seed-*).

The input formats are the targets' own (see the comment at the top of each fuzz_*.cpp); the
seeds are the station's real files and frames: the packaged Setup.ini and tagstation.ini, the
README's examples, the frames of the controller dialogue. Run it again after changing a format:
    python3 fuzz/seeds.py
Findings turned into corpus files are named finding-*, and are not touched here.
"""
from pathlib import Path

ROOT = Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"
PACKAGING = ROOT.parent / "packaging"


def cp949(text):
    return text.encode("cp949")  # the windows-949 bytes for every character used here


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


# --- Setup.ini: flag byte (bits 0-1 key, 2-3 spelling, 4 through the file), value, LF, file ---
PORT, SPEED, ONLINECODE, LAMP = 0, 1, 2, 3
LOWER, CAPITAL = 4, 8
THROUGH_FILE = 0x10
packaged = (PACKAGING / "Setup.ini").read_bytes()
setup = [
    ("packaged-onlinecode", ONLINECODE, b"3", packaged),
    ("packaged-port-through-file", PORT | THROUGH_FILE, b"5", packaged),
    ("lf-lower-keys-comments", LAMP | LOWER,
     b"1000", cp949("; 작업장 설정\n[기타]\nLAMP=1\n\n[환경설정]\nport = 1\nspeed=2\nonlinecode=1\nlamp=500\n\n[끝]\nX=1")),
    ("no-section-no-final-eol", SPEED | CAPITAL, b"7", b"[other]\r\nA=1"),
    ("empty-file", ONLINECODE | THROUGH_FILE, b"  12  ", b""),
    ("key-missing-blank-lines", LAMP, b"0x1F4", cp949("[환경설정]\r\nPORT=0\r\n\r\n\r\n[다음]\r\nB=2\r\n")),
    ("korean-quoted-value", ONLINECODE, cp949('"한우"'), packaged),
    ("value-with-blanks-and-equals", ONLINECODE, cp949(" a = b "), cp949("[ 환경설정 ]\r\nONLINECODE='x'\r\n")),
    ("duplicate-section-and-key", PORT | LOWER | THROUGH_FILE, b"-1",
     cp949("[환경설정]\r\nPORT=1\r\nPORT=2\r\n[환경설정]\r\nPORT=3\r\n")),
    ("ttom-windows-949-only", ONLINECODE, cp949("똠"), cp949("[환경설정]\r\nONLINECODE=똠\r\n")),
]
for name, flags, value, file in setup:
    write("setupini", name, bytes([flags]) + value + b"\n" + file)

# --- tagstation.ini: flag byte (bit 0: others may read the file), file ---
readme = """[database]
; sqlite (embedded), odbc (the market's SQL Server), postgres
driver=odbc
; the ODBC data source, or a whole ODBC connection string
dsn=auc
; the database on the server (sqlite: the database file)
database=auction
user=tagstation
;password=...

[ports]
COM1=/dev/ttyS0

[station]
settings_code=7194
workdir=/var/lib/tagstation

[display]
scale=fit
fullscreen=true

[log]
folder=/var/log/tagstation
days=30
"""
install = [
    ("packaged", 1, (PACKAGING / "tagstation.ini").read_bytes()),
    ("readme", 1, readme.encode()),
    ("sqlite-relative", 1, b"[database]\ndriver=sqlite\ndatabase=demo/demo.db\n[station]\nworkdir=..\n"),
    ("connection-string-password-private", 0,
     b"[database]\r\ndriver=odbc\r\ndsn=Driver=FreeTDS;Server=192.0.2.10;Port=1433;PwD={a;b}\r\ntimeout=30\r\n"),
    ("connection-string-password-readable", 1, b"[database]\ndriver=odbc\ndsn=DSN=auc; password =x\n"),
    ("password-readable", 1, b"[database]\ndriver=postgres\nhost=127.0.0.1\nport=5432\nuser=u\npassword=S3cret\n"),
    ("bad-driver", 1, b"[Database]\nDriver=MySQL\n"),
    ("bad-values", 0, "[display]\nscale=7\nfullscreen=아마\n[log]\ndays=0\n[database]\ntimeout=0x10\n".encode()),
    ("sqlite-without-file", 1, b"[database]\ndriver=sqlite\ndatabase=\n"),
]
for name, readable, file in install:
    write("installconfig", name, bytes([readable]) + file)

# --- ODBC: mode byte (bit 0: whole connection string), fields separated by 0xFF ---
SEP, ATTR = b"\xff", b"\xfe"
KEYWORDS = ["Driver", "Server", "DSN", "FILEDSN", "Port", "Database", "UID", "PWD",
            "TDS_Version", "ClientCharset", "APP", "Trusted_Connection"]


def attrs(*pairs):
    return ATTR.join(bytes([KEYWORDS.index(k)]) + v.encode() for k, v in pairs)


def odbc(name, whole, first, database, user, password):
    write("odbc", name, bytes([whole]) + first + SEP + database.encode() + SEP + user.encode() + SEP + password.encode())


odbc("readme-dsn", 0, b"auc", "auction", "tagstation", "S3cret")
odbc("no-login", 0, b"auc", "auction", "", "")
odbc("password-with-syntax", 0, b"auc", "auction", "sa", "a;b=c}{d")
odbc("dsn-with-semicolon", 0, "시장;1 ".encode(), " 경매 ", "{user}", " p ")
odbc("file-dsn-by-name", 0, b"/etc/odbc/auc.dsn", "auction", "sa", "x")
odbc("password-naming-a-server", 0, b"auc", "auction", "sa", "Server=1")
odbc("readme-connection-string", 1,
     attrs(("Driver", "FreeTDS"), ("Server", "192.0.2.10"), ("Port", "1433"), ("TDS_Version", "7.4"),
           ("ClientCharset", "UTF-8")), "auction", "tagstation", "S3cret")
odbc("connection-string-dsn-first", 1, attrs(("DSN", "auc"), ("Database", "auction2")), "auction", "u", "p;w")
odbc("connection-string-file-dsn", 1, attrs(("FILEDSN", "/etc/odbc/auc.dsn")), "auction", "", "")
odbc("connection-string-with-login", 1, attrs(("Driver", "{FreeTDS}"), ("Server", "h;1"), ("UID", "a"), ("PWD", "b")),
     "auction", "tagstation", "")

# --- intakes: operations (fuzz/IntakeHarness.h) ---
RAW, FRAME, TAG, LAMP_TICK, CONNECT_TICK, SERIAL_INIT, PORT_TOGGLE, SCREEN, EVENTS = range(9)
A, B, C, D, E, OTHER = range(6)
DAMAGED = 0x80
ZERO = 200


def frame(letter, data=b"", damaged=False, cut=0):
    # op byte: FRAME + 9*k, its upper four bits choose where the frame is cut in two events
    op = FRAME + 9 * ((cut * 16) // 9 + 1) if cut else FRAME
    assert op % 9 == FRAME
    return bytes([op, letter, 0, len(data) | (DAMAGED if damaged else 0)]) + data


def tag(digits, damaged=False):
    body = bytes(ZERO if ch == "_" else int(ch) for ch in digits.ljust(11, "_"))
    return bytes([TAG, DAMAGED if damaged else 1]) + body


def raw(data):
    return bytes([RAW, len(data) - 1]) + data


def screen(what, extra=b""):
    return bytes([SCREEN, what]) + extra


REGISTER = frame(B)
pig = [
    ("read-register-lamp-off", tag("90000000001") + REGISTER + bytes([LAMP_TICK])),
    ("same-tag-twice", tag("90000000001") + REGISTER + tag("90000000001") + REGISTER),
    ("short-tag-then-request", tag("12345") + REGISTER + REGISTER),
    ("ten-distinct-tags", b"".join(tag(f"4000000000{i}") + REGISTER for i in range(10)) + tag("40000000000") + REGISTER),
    ("link-and-lamp-frames", frame(A) + frame(A, b"\x06") + frame(D) + frame(D, b"1") + frame(E) + frame(OTHER)
     + bytes([SERIAL_INIT, CONNECT_TICK, CONNECT_TICK, CONNECT_TICK, CONNECT_TICK])),
    ("damaged-frames", tag("90000000002", damaged=True) + frame(A, damaged=True) + frame(B, damaged=True)),
    ("split-frames-and-noise", raw(b"\x01\x03xyz") + frame(C, b":1234567890A:", cut=3) + raw(b"\x02c1:9") + REGISTER),
    ("declined-then-forgotten", screen(2) + tag("90000000003") + REGISTER + screen(2) + screen(1)
     + tag("90000000003") + REGISTER),
    ("frame-while-registering", tag("90000000004") + screen(3 | 4, bytes([1]) + bytes(11))  # a tag read waits
     + REGISTER + bytes([EVENTS]) + REGISTER),
    ("port-closed-between", tag("90000000005") + bytes([PORT_TOGGLE]) + REGISTER + bytes([PORT_TOGGLE]) + REGISTER),
    ("cleared-screen", tag("90000000006") + REGISTER + screen(0) + tag("90000000006") + REGISTER),
]
for name, ops in pig:
    write("pig_intake", name, ops)

cattle = [
    ("four-reads", tag("10000000001") + tag("10000000002") + tag("10000000003") + tag("10000000004")),
    ("two-halves-registered", tag("10000000001") + tag("10000000002") + REGISTER + REGISTER + REGISTER
     + bytes([LAMP_TICK])),
    ("read-equal-to-waiting", tag("10000000001") + tag("10000000001") + REGISTER),
    ("damaged-link-frame", frame(A, damaged=True) + frame(D, damaged=True) + tag("10000000001", damaged=True)
     + frame(B, damaged=True) + frame(E, damaged=True)),
    ("short-and-empty-tags", tag("123") + tag("") + REGISTER + REGISTER),
    ("side-toggled-and-button", tag("10000000001") + screen(1) + tag("10000000002") + screen(2) + REGISTER),
    ("reset-and-clear", tag("10000000001") + screen(3) + tag("10000000002") + screen(0) + tag("10000000003")
     + REGISTER),
    ("frame-while-registering", tag("10000000001") + tag("10000000002") + screen(11, bytes([1]) + bytes(11))
     + REGISTER + bytes([EVENTS]) + REGISTER),
    ("declined", screen(4) + tag("10000000001") + REGISTER + tag("10000000002") + REGISTER),
    ("link-check-and-error", bytes([SERIAL_INIT]) + frame(A) + frame(E) + frame(D) + frame(OTHER, b"zz")),
    ("tags-with-blanks", frame(C, b": 234567890 :") + tag("10000000002") + REGISTER + REGISTER),
]
for name, ops in cattle:
    write("cattle_intake", name, ops)

# --- The day's copy in the journal file: a selector byte (a number asked about), the copy ---
def copy_json(animal, carcasses, bindings, breeds=None, sexes=None, ymd="2026-03-02", office="101"):
    import json
    doc = {"animal": animal, "bindings": bindings, "breeds": breeds or {}, "carcasses": carcasses,
           "format": 1, "office": office, "sexes": sexes or {}, "ymd": ymd}
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode("utf-8")


daycopy = [
    ("pig-day", 1, copy_json("2", [[1, 1, "00", "1", "", ""], [1, 2, "00", "2", "", ""], [2, 3, "32", "", "", ""],
                                   [2, 8001, "00", "", "", ""]],
                             [["41000000001", "2", 1, 1, "1"], ["41000000002", "1", 1, 7, "2"]])),
    ("cattle-day", 2, copy_json("1", [[1, 1, "00", "", "11", "1"], [1, 2, "00", "", "12", "2"]],
                                [["41000000001", "1", 1, 1, "1"]], {"11": "한우", "12": "육우"}, {"1": "암", "2": "수"})),
    ("empty-day", 0, copy_json("2", [], [])),
    ("same-tag-twice", 3, copy_json("2", [[1, 3, "00", "1", "", ""]],
                                    [[" 41000000001 ", "2", 1, 3, "1"], ["41000000001", "2", 1, 4, "1"]])),
    ("not-a-copy", 0, b"{\"format\":1,\"carcasses\":\"x\"}"),
]
for name, asked, text in daycopy:
    write("daycopy", name, bytes([asked]) + text)
