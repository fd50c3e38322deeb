#!/usr/bin/env bash
# Writes the label vectors of the backup archive from the label texts below, independently of
# the code under test: associated-data texts are put together here, and the integrity hashes are
# taken by Debian's b3sum over bytes that python3 lays out (integers as 8-byte big-endian).
# Run once; the files are then frozen: a label or a layout that changes must fail the tests.
set -euo pipefail
cd "$(dirname "$0")"

frame_label="txdrive/backup"
table_label="txdrive/backup/integrity/table1"
root_label="txdrive/backup/integrity/root1"
recovery_label="txdrive/recovery"
prefix="tamblorix/aad/v1.0"
drive="3f2b8c1d-5e6a-4b7c-8d9e-0f1a2b3c4d5e"

label() {  # file, label name, text
  printf 'comment: the %s purpose label, %d bytes\nkind: label\nlabel: %s\nexpect: %s\n\n' \
    "$2" "${#3}" "$2" "$3" > "$1"
}
label label-archive-frame archive-frame "$frame_label"
label label-table-hash table-hash "$table_label"
label label-root-hash root-hash "$root_label"
label label-recovery-body recovery-body "$recovery_label"

frame_aad() {  # file, mode, index
  printf 'comment: associated data of frame %s of a %s archive\nkind: frame-aad\ndrive: %s\nmode: %s\nframe: %s\nexpect: %s\n\n' \
    "$3" "$2" "$drive" "$2" "$3" "$prefix|$frame_label|drive=$drive|mode=$2|v=1|frame=$3" > "$1"
}
frame_aad frame-aad-metadata-0 metadata 0
frame_aad frame-aad-complete-1 complete 1
frame_aad frame-aad-folder-4294967296 folder 4294967296

printf 'comment: associated data of a recovery package body\nkind: recovery-aad\ndrive: %s\nexpect: %s\n\n' \
  "$drive" "$prefix|$recovery_label|drive=$drive|v=1" > recovery-aad

# BLAKE3 of: u64 len(label) | label | u64 len(name) | name | u64 rows | u64 len(json) | json
table_hash() {  # name, rows, json
  python3 - "$table_label" "$1" "$2" "$3" <<'PY' | b3sum --no-names
import sys
label, name, rows, text = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3]), sys.argv[4].encode()
u64 = lambda n: n.to_bytes(8, "big")
sys.stdout.buffer.write(u64(len(label)) + label.encode() + u64(len(name)) + name + u64(rows) + u64(len(text)) + text)
PY
}
table_vector() {  # file, comment, name, rows, json
  printf 'comment: %s\nkind: table-hash\ntable: %s\nrow-count: %s\nrows: %s\nexpect: %s\n\n' \
    "$2" "$3" "$4" "$5" "$(table_hash "$3" "$4" "$5")" > "$1"
}
table_vector table-hash-empty "a table without rows" key_envelopes 0 '[]'
table_vector table-hash-cells "one row of each cell form; null and the text null apart" nodes 1 \
  "[[\"null\",{\"s\":\"null\"},{\"i\":-9223372036854775808},{\"f\":-0.0},{\"f\":5e-324},{\"s\":\"\\\"\\\\\\u0001é"$'\xe2\x80\xa8'"\"},{\"b\":\"AP8\"}]]"
table_vector table-hash-two-rows "two rows of a joined table" file_versions 2 '[[{"i":1}],[{"i":2}]]'

# BLAKE3 of: u64 len(label) | label | per entry: u64 len(name) | name | u64 rows | u64 32 | hash
root_hash() {  # entries as name:rows:hex ...
  python3 - "$root_label" "$@" <<'PY' | b3sum --no-names
import sys
label = sys.argv[1].encode()
u64 = lambda n: n.to_bytes(8, "big")
out = u64(len(label)) + label
for entry in sys.argv[2:]:
    name, rows, digest = entry.split(":")
    digest = bytes.fromhex(digest)
    out += u64(len(name)) + name.encode() + u64(int(rows)) + u64(len(digest)) + digest
sys.stdout.buffer.write(out)
PY
}
empty_hash=$(table_hash key_envelopes 0 '[]')
cells_hash=$(table_hash nodes 1 "$(sed -n 's/^rows: //p' table-hash-cells)")
{
  printf 'comment: the root over two tables in this order\nkind: root-hash\n'
  printf 'entry: key_envelopes 0 %s\n' "$empty_hash"
  printf 'entry: nodes 1 %s\n' "$cells_hash"
  printf 'expect: %s\n\n' "$(root_hash "key_envelopes:0:$empty_hash" "nodes:1:$cells_hash")"
} > root-hash-two
printf 'comment: the root over no tables is the hash of the label alone\nkind: root-hash\nexpect: %s\n\n' \
  "$(root_hash)" > root-hash-none
