#!/usr/bin/env python3
"""Hostile values from the service through every batch format of ornika-track,
read back by the programs people use on them: Python's csv module, jq, and
LibreOffice Calc (headless, in a profile of its own), for csv-excel and xlsx.

    consumers.py PATH-TO-ornika-track

The service is a small HTTP server on 127.0.0.1 that this script starts.
"""

import csv
import http.server
import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

TRACK = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/ornika-track"

# name, value. The value is the service's invoice, company and status, and the
# identifier too when it can be one (a line of an input file).
HOSTILE = [
    ("formula", "=1+2"),
    ("DDE formula", "=cmd|' /C calc'!A0"),
    ("plus", "+1"),
    ("minus", "-5"),
    ("at", "@SUM(1)"),
    ("leading zeros", "007"),
    ("exponent", "1E5"),
    ("twenty digits", "12345678901234567890"),
    ("date", "01.03.2024"),
    ("apostrophe", "'quoted"),
    ("ESC and BEL", "A\x1b]0;x\x07B"),
    ("C1 and DEL", "A\u009b2J\x7f"),
    ("tab first", "\tTAB"),
    ("tab inside", "a\tb"),
    ("CR first", "\rCR"),
    ("line breaks", "Москва\nТверская\r\n1"),
    ("quotes", 'ООО "Ромашка"'),
    ("semicolon and comma", "a;b,c"),
    ("Cyrillic", "ОРН-001 «Доставлено»"),
    ("backslash", "C:\\путь\\x41"),
]
MISSING_MESSAGE = "Сервис не вернул данных об отправлении (код ответа HTTP: 404)."
HEADER = ["Идентификатор", "Номер", "Дата отправки", "Отправитель", "Получатель", "Статус", "Ошибка"]
LABELS = HEADER[1:6]
FORMULA_STARTS = "=+-@\t\r'"
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


def identifier(index, value):
    return f"H{index:02}" if "\n" in value or "\r" in value else value


def shipment(value):
    return {"invoice": value, "datetime": "01.03.2024", "company": value, "adress": "Москва", "status": value}


# What each line of the batch should carry: identifier, five values, error.
EXPECTED = [[identifier(i, v), v, "01.03.2024", v, "Москва", v, ""] for i, (_, v) in enumerate(HOSTILE)]
EXPECTED.append(["MISSING", "", "", "", "", "", MISSING_MESSAGE])
EXPECTED.append(["GONE", "GONE", "01.03.2024", "GONE", "Москва", "GONE", "HTTP 404 Not Found"])
NAMES = [name for name, _ in HOSTILE] + ["no data", "HTTP 404 with a shipment"]


class Service(http.server.BaseHTTPRequestHandler):
    held = threading.Event()  # set when a held identifier was asked for
    seen = []

    def do_GET(self):
        query = self.path.split("?id=", 1)[1] if "?id=" in self.path else ""
        ident = urllib.parse.unquote(query)
        Service.seen.append(ident)
        if ident.startswith("HOLD"):
            Service.held.set()
            time.sleep(30)
            return
        status, body = 200, None
        if ident == "MISSING":
            status, body = 404, {"error": "нет"}
        elif ident == "GONE":
            status, body = 404, shipment("GONE")
        elif ident.startswith("I"):
            body = shipment(ident)
        else:
            row = next((r for r in EXPECTED if r[0] == ident), None)
            body = shipment(row[1]) if row else {"error": "нет"}
            status = 200 if row else 404
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def csv_text(value):
    """A value as the csv formats write it: controls other than tab and line
    breaks as \\xHH."""
    return CONTROL.sub(lambda m: "".join(f"\\x{b:02X}" for b in m.group().encode())
                       if m.group() not in "\t\n\r" else m.group(), value)


def calc_breaks(value):
    """Calc keeps one kind of line break in a cell: CR LF and a lone CR become LF."""
    return value.replace("\r\n", "\n").replace("\r", "\n")


def guarded(value):
    return value[:1] != "" and value[0] in FORMULA_STARTS


def unescape(field):
    """The tsv and rows escapes undone: \\t \\n \\r \\\\ and \\xHH (UTF-8 bytes)."""
    out = bytearray()
    i = 0
    raw = field.encode()
    while i < len(raw):
        if raw[i:i + 1] == b"\\":
            nxt = raw[i + 1:i + 2]
            if nxt == b"x":
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out += {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[nxt]
            i += 2
            continue
        out.append(raw[i])
        i += 1
    return out.decode()


def assert_no_raw_controls(test, text, allowed):
    bad = [hex(ord(c)) for c in CONTROL.findall(text) if c not in allowed]
    test.assertEqual(bad, [], "control characters reached the output raw")


class LibreOffice:
    """soffice --headless in a profile of its own, for the whole run."""

    def __init__(self, folder):
        self.folder = folder
        self.profile = "file://" + os.path.join(folder, "profile")

    def convert(self, path, to, infilter=None):
        out = os.path.join(self.folder, "lo-" + to.split(":")[0])
        os.makedirs(out, exist_ok=True)
        command = ["soffice", f"-env:UserInstallation={self.profile}", "--headless", "--norestore"]
        if infilter:
            command.append(f"--infilter={infilter}")
        command += ["--convert-to", to, "--outdir", out, path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        result = os.path.join(out, os.path.splitext(os.path.basename(path))[0] + "." + to.split(":")[0])
        with open(result, "rb") as f:
            return f.read()

    def cells_as_text(self, path, infilter=None):
        data = self.convert(path, "csv:Text - txt - csv (StarCalc):44,34,76,1", infilter)
        return list(csv.reader(io.StringIO(data.decode(), newline="")))

    def cell_kinds(self, path, infilter=None):
        """Per cell of the first sheet: its value type, and whether it holds a formula."""
        data = self.convert(path, "fods", infilter)
        ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
              "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0"}
        sheet = ET.fromstring(data).find(".//table:table", ns)
        kinds = []
        for cell in sheet.iter("{%s}table-cell" % ns["table"]):
            kind = cell.get("{%s}value-type" % ns["office"])
            if kind or cell.get("{%s}formula" % ns["table"]):
                kinds.append((kind, cell.get("{%s}formula" % ns["table"])))
        return kinds


# The Russian import of a ';' file in UTF-8, as a Russian user gets it when
# opening csv-excel, with and without «quoted field as text».
CALC_RUSSIAN = "Text - txt - csv (StarCalc):59,34,76,1,,1049"
CALC_QUOTED_AS_TEXT = CALC_RUSSIAN + ",true"


def xlsx_cells(path):
    """The first sheet's rows as text, read from the file's XML, and its raw XML."""
    with zipfile.ZipFile(path) as book:
        names = book.namelist()
        main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        strings = []
        if "xl/sharedStrings.xml" in names:
            for si in ET.fromstring(book.read("xl/sharedStrings.xml")).iter(main + "si"):
                strings.append("".join(t.text or "" for t in si.iter(main + "t")))
        sheet_xml = book.read("xl/worksheets/sheet1.xml").decode()
        workbook_xml = book.read("xl/workbook.xml").decode()
        styles_xml = book.read("xl/styles.xml").decode()
    rows = []
    for row in ET.fromstring(sheet_xml).iter(main + "row"):
        cells = {}
        for c in row.iter(main + "c"):
            col = re.match(r"[A-Z]+", c.get("r")).group()
            v = c.find(main + "v")
            cells[col] = (c.get("t"), strings[int(v.text)] if c.get("t") == "s" and v is not None else None,
                          c.find(main + "f") is not None)
        rows.append(cells)
    return rows, sheet_xml, workbook_xml, styles_xml


def excel_unescape(text):
    # How the xlsx format carries control characters: _xHHHH_.
    return re.sub(r"_x([0-9A-F]{4})_", lambda m: chr(int(m.group(1), 16)), text)


class Consumers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
        cls.server.daemon_threads = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}"
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.ids = os.path.join(cls.dir, "ids.txt")
        with open(cls.ids, "w", encoding="utf-8", newline="") as f:
            f.write("".join(row[0] + "\n" for row in EXPECTED))
        cls.office = LibreOffice(cls.dir)
        cls.env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        cls.env["LC_ALL"] = "C.UTF-8"
        cls.shown = {}  # what Calc showed, for the log

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        if cls.shown:
            print("\nWhat Calc shows per value (csv-excel default import | csv-excel quoted as text | xlsx):")
            for i, name in enumerate(NAMES[:len(HOSTILE)]):
                cells = [repr(cls.shown.get(k, {}).get(i, "-")) for k in ("default", "quoted", "xlsx")]
                print(f"  {name:22} {HOSTILE[i][1]!r:28} " + " | ".join(cells))
        cls.tmp.cleanup()

    def track(self, fmt, output=None, ids=None):
        command = [TRACK, "--service-url", self.url, "--format", fmt]
        command += ["-o", output] if output else []
        command += ids if ids else ["--from", self.ids]
        run = subprocess.run(command, capture_output=True, env=self.env, timeout=120)
        return run

    def expect_failures_reported(self, run):
        self.assertEqual(run.returncode, 1, run.stderr.decode())
        err = run.stderr.decode()
        assert_no_raw_controls(self, err, "\n")
        self.assertIn("MISSING: " + MISSING_MESSAGE + "\n", err)
        self.assertIn("GONE: HTTP 404 Not Found\n", err)

    def test_json_through_jq(self):
        run = self.track("json")
        self.expect_failures_reported(run)
        out = run.stdout.decode()
        assert_no_raw_controls(self, out, "\n")
        jq = subprocess.run(["jq", "-c", '[.id, (.invoice, .datetime, .company, .adress, .status, .error | . // ""),'
                                         " .http_status]"], input=run.stdout, capture_output=True, check=True)
        lines = jq.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(EXPECTED))
        for name, line, row in zip(NAMES, lines, EXPECTED):
            with self.subTest(name):
                status = 404 if row[0] in ("MISSING", "GONE") else None
                self.assertEqual(json.loads(line), row + [status])

    def test_tsv(self):
        run = self.track("tsv")
        self.expect_failures_reported(run)
        out = run.stdout.decode()
        assert_no_raw_controls(self, out, "\t\n")
        lines = out.split("\n")
        self.assertEqual(lines.pop(), "")
        self.assertEqual(lines.pop(0).split("\t"), HEADER)
        self.assertEqual(len(lines), len(EXPECTED))
        for name, line, row in zip(NAMES, lines, EXPECTED):
            with self.subTest(name):
                fields = line.split("\t")
                self.assertEqual(len(fields), len(HEADER))
                self.assertEqual([unescape(f) for f in fields], row)

    def test_rows(self):
        run = self.track("rows")
        self.expect_failures_reported(run)
        out = run.stdout.decode()
        assert_no_raw_controls(self, out, "\t\n")
        blocks = out.split("\n\n")
        shown = [(n, r) for n, r in zip(NAMES, EXPECTED) if r[0] != "MISSING"]
        self.assertEqual(len(blocks), len(shown))
        for block, (name, row) in zip(blocks, shown):
            with self.subTest(name):
                lines = block.rstrip("\n").split("\n")
                self.assertEqual(len(lines), 5)
                pairs = [line.split("\t") for line in lines]
                self.assertEqual([p[0] for p in pairs], LABELS)
                self.assertTrue(all(len(p) == 2 for p in pairs))
                self.assertEqual([unescape(p[1]) for p in pairs], row[1:6])

    def check_csv(self, text, delimiter):
        assert_no_raw_controls(self, text, "\t\n\r")
        rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
        self.assertEqual(rows.pop(0), HEADER)
        self.assertEqual(len(rows), len(EXPECTED))
        for name, got, row in zip(NAMES, rows, EXPECTED):
            with self.subTest(name):
                expected = [csv_text(v) for v in row]
                # Each formula-like cell carries the apostrophe; one taken off
                # gives back the text.
                for cell, want in zip(got, expected):
                    self.assertEqual(cell.startswith("'"), guarded(want), cell)
                self.assertEqual([c[1:] if c.startswith("'") else c for c in got], expected)

    def test_csv_through_python(self):
        run = self.track("csv")
        self.expect_failures_reported(run)
        self.check_csv(run.stdout.decode(), ",")

    def test_csv_excel_through_python_and_calc(self):
        path = os.path.join(self.dir, "batch.csv")
        run = self.track("csv-excel", path)
        self.expect_failures_reported(run)
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        self.check_csv(data[3:].decode(), ";")

        # Calc with «quoted field as text»: every cell exactly as written,
        # the guard's apostrophe in view; every cell a text, no formula.
        shown = self.office.cells_as_text(path, CALC_QUOTED_AS_TEXT)
        type(self).shown["quoted"] = {i: shown[i + 1][5] for i in range(len(HOSTILE)) if i + 1 < len(shown)}
        self.assertEqual(shown[0], HEADER)
        self.assertEqual(len(shown), len(EXPECTED) + 1)
        for name, got, row in zip(NAMES, shown[1:], EXPECTED):
            with self.subTest(name):
                expected = [("'" if guarded(csv_text(v)) else "") + calc_breaks(csv_text(v)) for v in row]
                self.assertEqual(got, expected)
        kinds = self.office.cell_kinds(path, CALC_QUOTED_AS_TEXT)
        self.assertEqual([k for k in kinds if k != ("string", None)], [])

        # Calc's default import: no formula, whatever else it reads as numbers.
        shown = self.office.cells_as_text(path, CALC_RUSSIAN)
        type(self).shown["default"] = {i: shown[i + 1][5] for i in range(len(HOSTILE)) if i + 1 < len(shown)}
        for name, got, row in zip(NAMES, shown[1:], EXPECTED):
            with self.subTest(name + ", default import"):
                for cell, value in zip(got, row):
                    if guarded(csv_text(value)):
                        self.assertEqual(cell, "'" + calc_breaks(csv_text(value)))
        kinds = self.office.cell_kinds(path, CALC_RUSSIAN)
        self.assertEqual([k for k in kinds if k[1]], [])

    def test_xlsx_through_calc(self):
        path = os.path.join(self.dir, "batch.xlsx")
        run = self.track("xlsx", path)
        self.expect_failures_reported(run)
        self.assertEqual(run.stdout, b"")
        rows, sheet, workbook, styles = xlsx_cells(path)
        # One sheet, named in Russian; the header bold and frozen; an autofilter over the table.
        self.assertIn('name="Отправления"', workbook)
        self.assertRegex(sheet, r'<pane [^>]*ySplit="1"[^>]*state="frozen"')
        self.assertIn(f'<autoFilter ref="A1:G{len(EXPECTED) + 1}"/>', sheet)
        self.assertIn("<b/>", styles)
        widths = [float(w) for w in re.findall(r'<col [^>]*width="([0-9.]+)"', sheet)]
        self.assertEqual(len(widths), 7)
        self.assertGreaterEqual(widths[2], len("Дата отправки"))
        self.assertGreaterEqual(widths[6], len(MISSING_MESSAGE))
        # Every value a shared string, never a number or a formula.
        self.assertEqual(len(rows), len(EXPECTED) + 1)
        self.assertEqual([rows[0][c][1] for c in "ABCDEFG"], HEADER)
        for name, cells, row in zip(NAMES, rows[1:], EXPECTED):
            with self.subTest(name + ", in the file"):
                for col, value in zip("ABCDEFG", row):
                    if value:
                        self.assertEqual(cells[col][0], "s")
                        self.assertFalse(cells[col][2])
                        self.assertEqual(excel_unescape(cells[col][1]), value)
                    else:
                        self.assertIsNone(cells.get(col, (None, None, False))[1])

        shown = self.office.cells_as_text(path)
        type(self).shown["xlsx"] = {i: shown[i + 1][5] for i in range(len(HOSTILE)) if i + 1 < len(shown)}
        self.assertEqual(shown[0], HEADER)
        for name, got, row in zip(NAMES, shown[1:], EXPECTED):
            with self.subTest(name + ", in Calc"):
                # Calc makes CR LF in a cell one line break, and keeps a lone CR.
                self.assertEqual(got, [v.replace("\r\n", "\n") for v in row])
        kinds = self.office.cell_kinds(path)
        self.assertEqual([k for k in kinds if k != ("string", None)], [])

    def test_xlsx_never_to_a_terminal(self):
        master, slave = os.openpty()
        try:
            run = self.track("xlsx", os.ttyname(slave), ids=["TTY1"])
            self.assertEqual(run.returncode, 2)
            self.assertIn("терминал", run.stderr.decode())
            self.assertNotIn("TTY1", Service.seen)
            os.set_blocking(master, False)
            try:
                written = os.read(master, 4096)
            except BlockingIOError:
                written = b""
            self.assertEqual(written, b"")
        finally:
            os.close(master)
            os.close(slave)

    def test_xlsx_interrupted_holds_the_rows_done(self):
        path = os.path.join(self.dir, "stopped.xlsx")
        Service.held.clear()
        ids = ["I1", "I2", "I3", "HOLD4", "I5", "I6"]
        process = subprocess.Popen([TRACK, "--service-url", self.url, "--format", "xlsx", "-o", path, "--jobs", "2"]
                                   + ids, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(Service.held.wait(20))
        deadline = time.monotonic() + 20
        while not {"I5", "I6"} <= set(Service.seen) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 130, err.decode())
        self.assertEqual(out, b"")
        rows, *_ = xlsx_cells(path)
        self.assertEqual([[cells[c][1] for c in "AB"] for cells in rows],
                         [HEADER[:2], ["I1", "I1"], ["I2", "I2"], ["I3", "I3"]])
        shown = self.office.cells_as_text(path)
        self.assertEqual([r[0] for r in shown], ["Идентификатор", "I1", "I2", "I3"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
