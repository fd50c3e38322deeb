#!/usr/bin/env bash
# Writes one vector file per input size, digests taken from Debian's b3sum (plain and --keyed).
# Inputs are the repeating pattern 0, 1, ..., 250, 0, 1, ... of the given size; the key is the
# 32 ASCII bytes below. Sizes sit around the 64-byte block and the 1 KiB chunk boundaries, plus
# one input large enough for the multi-chunk SIMD paths.
set -euo pipefail
cd "$(dirname "$0")"
key="whats the Elvish word for friend"
pattern() { python3 -c "import sys; n=int(sys.argv[1]); sys.stdout.buffer.write(bytes(i % 251 for i in range(n)))" "$1"; }
for size in 0 1 63 64 65 1023 1024 1025 2048 2049 3073 65536 100000; do
  plain=$(pattern "$size" | b3sum --no-names)
  keyed=$(pattern "$size" > /tmp/b3in.$$ && printf '%s' "$key" | b3sum --no-names --keyed /tmp/b3in.$$)
  rm -f /tmp/b3in.$$
  printf 'comment: %s pattern bytes\ninput: pattern %s\nexpect: %s\n\n' "$size" "$size" "$plain" > "plain-$size"
  printf 'comment: %s pattern bytes, keyed\ninput: pattern %s\nkey: %s\nexpect: %s\n\n' "$size" "$size" "$key" "$keyed" > "keyed-$size"
done
