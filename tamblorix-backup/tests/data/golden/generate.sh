#!/usr/bin/env bash
# Builds and runs generate.cpp once, then checks the archive key it used against Debian's argon2
# tool (Argon2id, 8,192 KiB, 1 pass, 1 lane, 32 bytes), independently of the code under test.
# The archives are frozen: never run this again to make a test pass.
set -euo pipefail
cd "$(dirname "$0")"
root=$(git rev-parse --show-toplevel)
(cd "$root" && cmake --build --preset dev --target tamblorix_backup_golden_generator >/dev/null)
(cd "$root" && ./build/dev/tamblorix-backup/tamblorix_backup_golden_generator \
  tamblorix-backup/tests/data/golden fuzz/corpus)
expected=$(printf '%s' "golden drive passphrase" |
  argon2 "golden-archive-salt-0123456789ab" -id -t 1 -k 8192 -p 1 -l 32 -r)
for vector in metadata complete; do
  key=$(sed -n 's/^key: //p' "$vector")
  [ "$key" = "$expected" ] || { echo "key of $vector differs from argon2's" >&2; exit 1; }
done
echo "golden archives written; key checked with argon2"
