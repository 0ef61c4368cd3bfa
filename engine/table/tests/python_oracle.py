#!/usr/bin/env python3
"""Checks the table parser against Python's csv module.

Every input is read twice: by tarvel-table-dump (the engine's loading and
parsing, with the delimiter given) and by csv.reader over the same bytes
decoded as UTF-8 with an optional byte-order mark. Empty rows are dropped from
Python's reading, since the engine makes no record for an empty line. Both
must give the same fields record by record.

Inputs are the given files and folders (real files shipped by packages) and,
for each of them, generated variants: CR LF line breaks, lone CR breaks, a
byte-order mark, and a rewrite through csv.writer with every field quoted,
line breaks and doubled quotes put inside fields, CR LF breaks and a mark.

usage: python_oracle.py --dump BIN [--require N] PATH...
"""
import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"


def delimiter_for(path):
    return "\t" if os.path.splitext(path)[1].lower() in (".tsv", ".tab") else ","


def python_rows(data, delimiter):
    text = data.decode("utf-8-sig")
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=False)
    return [row for row in reader if row != []]


def engine_rows(dump, path, delimiter):
    arg = "\\t" if delimiter == "\t" else delimiter
    out = subprocess.run([dump, "--delimiter", arg, path], check=True, capture_output=True)
    return json.loads(out.stdout)["records"]


def variants(name, data, delimiter):
    """The file itself and the forms generated from it."""
    yield name, data
    unix = data.replace(b"\r\n", b"\n")
    yield name + "+crlf", unix.replace(b"\n", b"\r\n")
    yield name + "+cr", unix.replace(b"\n", b"\r")
    yield name + "+bom", BOM + data
    rows = python_rows(data, delimiter)
    out = io.StringIO(newline="")
    writer = csv.writer(out, delimiter=delimiter, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    for r, row in enumerate(rows):
        changed = []
        for c, field in enumerate(row):
            k = r * 7 + c
            if k % 3 == 0:
                field = field.replace(" ", "\n", 1) + "\r\nend"
            if k % 5 == 0:
                field = '"' + field + '" ' + delimiter
            changed.append(field)
        writer.writerow(changed)
    yield name + "+rewritten", BOM + out.getvalue().encode("utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--require", type=int, default=1,
                        help="fail when fewer real input files than this were found")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()

    files = []
    for p in args.paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p)
                            if os.path.splitext(f)[1].lower() in (".csv", ".tsv", ".tab"))
        elif os.path.isfile(p):
            files.append(p)
    if len(files) < args.require:
        print(f"only {len(files)} input files found, {args.require} required")
        return 1

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="tarvel-csv-oracle-") as tmp:
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            delimiter = delimiter_for(path)
            ext = os.path.splitext(path)[1]
            for name, content in variants(os.path.basename(path), data, delimiter):
                target = os.path.join(tmp, name.replace("+", "_") + ext)
                with open(target, "wb") as f:
                    f.write(content)
                want = python_rows(content, delimiter)
                got = engine_rows(args.dump, target, delimiter)
                if got == want:
                    passed += 1
                    continue
                failed += 1
                print(f"MISMATCH {path} ({name})")
                for i, (g, w) in enumerate(zip(got, want)):
                    if g != w:
                        print(f"  record {i}: engine {g!r}\n  {' ' * len(str(i))}         python {w!r}")
                        break
                else:
                    print(f"  engine {len(got)} records, python {len(want)}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
