#!/usr/bin/env python3
"""Writes the seed corpus of catalogue_rows_fuzz (run by hand when the schema changes).

Reads the schema from tamblorix-core/src/schema.cpp, loads it into an in-memory SQLite to learn
each table's columns, and encodes rows in the target's input format: one byte choosing the table
(its place in TABLES, as in the target), then one cell per column (see the target's comment).
Seeds: one well-formed row per table; the same rows in one catalogue, all naming fixed id 0;
and that catalogue damaged column by column (wrong storage class, no UUID, no enumeration text,
invalid UTF-8, an integer out of range).
"""
import pathlib
import re
import sqlite3
import struct

TABLES = ["drives", "key_envelopes", "domain_keys", "providers", "nodes", "file_versions",
          "file_chunks", "objects", "transfers", "audit_events"]
ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "fuzz" / "corpus" / "catalogue_rows"


def null():
    return bytes([0])


def integer(v):
    return bytes([1]) + struct.pack("<q", v)


def text(s):
    raw = s.encode() if isinstance(s, str) else s
    return bytes([3, len(raw)]) + raw


def blob(b):
    return bytes([4, len(b)]) + b


def fixed(i=0):
    return bytes([5, i])


def small(v):
    return bytes([6, v])


def schema():
    source = (ROOT / "tamblorix-core" / "src" / "schema.cpp").read_text()
    sql = re.search(r'R"sql\((.*?)\)sql"', source, re.S).group(1)
    db = sqlite3.connect(":memory:")
    db.executescript(sql)
    # The first text each enumeration column allows, table by table.
    checks = {}
    for table, body in re.findall(r"CREATE TABLE (\w+) \((.*?)\n\);", sql, re.S):
        checks[table] = dict(re.findall(r"\n\s*(\w+) TEXT[^\n]*CHECK \(\w+ IN \('([^']*)'", body))
    return db, checks


def good_cell(column, ctype, checks):
    if column in checks:
        return text(checks[column])
    if column == "id" or (column.endswith("_id") and column not in ("parent_id",)):
        return fixed(0)
    if column == "parent_id":
        return null()
    if ctype == "INTEGER":
        return small(1)
    if ctype == "BLOB":
        return blob(bytes(range(32)))
    if ctype == "REAL":
        return bytes([2]) + struct.pack("<d", 1.5)
    return text("{}" if column.endswith("_json") else "x")


def bad_cell(column, ctype, checks, turn):
    if column in checks:
        return text("bogus")
    if column == "id" or column.endswith("_id"):
        return [text("not-a-uuid"), small(7), blob(b"\x00" * 16)][turn % 3]
    if ctype == "INTEGER":
        return [text("12"), bytes([2]) + struct.pack("<d", 1e300), null()][turn % 3]
    if ctype == "BLOB":
        return [text("blob"), small(0), null()][turn % 3]
    return [text(b"\xff\xfe"), integer(-1), blob(b"t")][turn % 3]


def main():
    db, checks = schema()
    rows_good, rows_bad = [], []
    for index, table in enumerate(TABLES):
        columns = db.execute(f"PRAGMA table_info({table})").fetchall()
        enums = checks[table]
        good = bytes([index]) + b"".join(good_cell(c[1], c[2], enums) for c in columns)
        bad = bytes([index]) + b"".join(
            bad_cell(c[1], c[2], enums, n) if n % 2 == index % 2 else
            good_cell(c[1], c[2], enums) for n, c in enumerate(columns))
        (OUT / f"{table}-row").write_bytes(good)
        rows_good.append(good)
        rows_bad.append(bad)
    (OUT / "catalogue").write_bytes(b"".join(rows_good))
    (OUT / "catalogue-damaged").write_bytes(b"".join(rows_bad))
    # A row of every table cut short: the cells past the end are NULL.
    (OUT / "truncated").write_bytes(b"".join(r[: len(r) // 2] for r in rows_good[:3]))


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    main()
