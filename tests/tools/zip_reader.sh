#!/usr/bin/env bash
# pdfprobe zip against Info-ZIP: every entry of archives written by
# python's zipfile and by zip (stored, long comment, to a pipe, duplicate
# names) reads back exactly as unzip -p gives it; on damaged archives our
# open-and-read-all verdict matches unzip -t. The deliberate differences
# (ZIP64 directory records, bzip2 entries, inflation bombs) give our errors.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in zip unzip /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/zip-reader.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3

mkdir -p "$dir/src/sub"
$py - "$dir/src" <<'PY'
import os, random, sys
random.seed(4)
root = sys.argv[1]
open(os.path.join(root, 'text.txt'), 'w').write(''.join(f'line {i} of some text\n' for i in range(3000)))
open(os.path.join(root, 'random.bin'), 'wb').write(bytes(random.getrandbits(8) for _ in range(70000)))
open(os.path.join(root, 'empty'), 'wb').close()
open(os.path.join(root, 'sub', 'caf\u00e9.xml'), 'w').write('<a>caf\u00e9</a>' * 50)
PY

# zip archives: default, stored, 65,535-byte comment, written to a pipe.
(cd "$dir/src" && zip -q -r "$dir/deflate.zip" . && zip -q -r -0 "$dir/stored.zip" . &&
  zip -q -r - . | cat > "$dir/piped.zip") || fail "zip failed"
cp "$dir/deflate.zip" "$dir/comment.zip"
$py - "$dir" <<'PY'
import sys, zipfile, warnings
d = sys.argv[1]
# zip -z keeps only the first few hundred bytes of a comment it reads: the
# longest comment goes into the end record of zip's archive by hand.
data = open(f'{d}/comment.zip', 'rb').read()
eocd = data.rfind(b'PK\x05\x06')
assert eocd == len(data) - 22, 'deflate.zip already has a comment'
open(f'{d}/comment.zip', 'wb').write(data[:eocd + 20] + b'\xff\xff' + b'c' * 65535)
with zipfile.ZipFile(f'{d}/python.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('word/document.xml', '<w:document/>' * 300)
    z.writestr(zipfile.ZipInfo('stored.txt'), 'plain')
    z.write(f'{d}/src/random.bin', 'media/random.bin')
    # ZIP64 extra fields in the local header only.
    with z.open('forced64.txt', 'w', force_zip64=True) as f:
        f.write(b'zip64 local header' * 100)
warnings.simplefilter('ignore')
with zipfile.ZipFile(f'{d}/dups.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('same.txt', 'first')
    z.writestr('same.txt', 'second')
PY
# The archives are what their names say.
$py - "$dir" <<'PY' || fail "the zip fixtures are not what they claim"
import sys, zipfile
d = sys.argv[1]
entries = lambda name: [i for i in zipfile.ZipFile(f'{d}/{name}.zip').infolist() if not i.is_dir()]
assert all(i.compress_type == zipfile.ZIP_STORED for i in entries('stored')), 'stored.zip compresses'
assert any(i.compress_type == zipfile.ZIP_DEFLATED for i in entries('deflate')), 'deflate.zip stores'
assert len(zipfile.ZipFile(f'{d}/comment.zip').comment) == 65535, 'comment.zip lacks its comment'
assert all(i.flag_bits & 8 for i in entries('piped')), 'piped.zip has no data descriptors'
local = open(f'{d}/python.zip', 'rb').read()
at = local.find(b'forced64.txt')  # in its local header: ZIP64 extra field (0x0001) after the name
assert at >= 30 and local[at - 30:at - 26] == b'PK\x03\x04' and local[at + 12:at + 14] == b'\x01\x00', \
    'python.zip has no ZIP64 local header'
assert [i.filename for i in entries('dups')] == ['same.txt', 'same.txt'], 'dups.zip has no duplicate'
PY

# Every entry of a good archive equals unzip -p's bytes.
for archive in deflate stored comment piped python; do
  a="$dir/$archive.zip"
  unzip -tqq "$a" >/dev/null 2>&1 || fail "unzip -t refuses $archive.zip"
  "$probe" zip "$a" > "$dir/list.json" || fail "pdfprobe zip $archive.zip: $(cat "$dir/list.json")"
  $py -c 'import json,sys
for l in open(sys.argv[1]): print(json.loads(l)["name"])' "$dir/list.json" >"$dir/names" || fail "$archive.zip: listing unreadable"
  count=0
  while IFS= read -r name; do
    if [[ "$name" == */ ]]; then continue; fi
    "$probe" zip "$a" "$name" > "$dir/ours" || fail "$archive.zip: reading $name failed"
    unzip -p "$a" "$name" > "$dir/theirs" || fail "$archive.zip: unzip -p $name failed"
    cmp -s "$dir/ours" "$dir/theirs" || fail "$archive.zip: $name differs from unzip -p"
    count=$((count + 1))
  done <"$dir/names"
  [ "$count" -ge 4 ] || fail "$archive.zip: only $count entries compared"
done
first=$("$probe" zip "$dir/dups.zip" same.txt) || fail "duplicate names: reading same.txt failed"
[ "$first" = first ] || fail "duplicate names: the first entry is not read"

# Damaged archives: our verdict (open, read every entry) matches unzip -t.
$py - "$dir" <<'PY'
import struct, sys, zipfile
d = sys.argv[1]
good = open(f'{d}/python.zip', 'rb').read()
cd = good.rfind(b'PK\x01\x02', 0, good.rfind(b'PK\x05\x06'))
cd_start = struct.unpack('<I', good[good.rfind(b'PK\x05\x06') + 16:][:4])[0]
def save(name, data): open(f'{d}/bad-{name}.zip', 'wb').write(data)
flipped = bytearray(good); flipped[200] ^= 0x55; save('flipped', flipped)
save('cut', good[:len(good) // 2])
badcd = bytearray(good); badcd[cd_start + 2] = 0x09; save('cdsig', badcd)
badlocal = bytearray(good); badlocal[2] = 0x09; save('localsig', badlocal)
# Two directory entries share one local header and its data.
with zipfile.ZipFile(f'{d}/two.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'A' * 1000)
    z.writestr('b.txt', 'B' * 1000)
two = bytearray(open(f'{d}/two.zip', 'rb').read())
eocd = two.rfind(b'PK\x05\x06')
cd0 = struct.unpack('<I', two[eocd + 16:eocd + 20])[0]
second = two.find(b'PK\x01\x02', cd0 + 4)
two[second + 42:second + 46] = struct.pack('<I', 0)
save('overlap', two)
PY
for bad in flipped cut cdsig localsig overlap; do
  a="$dir/bad-$bad.zip"
  [ -s "$a" ] || fail "no damaged archive bad-$bad.zip"
  ! cmp -s "$a" "$dir/python.zip" || fail "bad-$bad.zip is not damaged"
  if unzip -tqq "$a" >/dev/null 2>&1; then theirs=good; else theirs=bad; fi
  [ "$theirs" = bad ] || fail "unzip -t accepts bad-$bad.zip: the damage is not there"
  if "$probe" zip "$a" >/dev/null 2>"$dir/err"; then ours=good; else ours=bad; fi
  [ "$ours" = "$theirs" ] || fail "$bad: unzip -t says $theirs, we say $ours ($(cat "$dir/err"))"
  echo "damaged $bad: both $ours: $(head -1 "$dir/err")"
done
out=$("$probe" zip "$dir/bad-overlap.zip" 2>&1) && fail "the overlapping archive opened"
grep -q "ZIP: overlapping entries" <<<"$out" || fail "overlap not reported as such: $out"

# Deliberate differences: bzip2 entries, ZIP64 directory records.
(cd "$dir/src" && zip -q -Z bzip2 "$dir/bzip2.zip" text.txt) || fail "zip -Z bzip2 failed"
unzip -tqq "$dir/bzip2.zip" >/dev/null || fail "unzip -t refuses bzip2.zip"
[ "$($py -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("text.txt").compress_type)' "$dir/bzip2.zip")" = 12 ] ||
  fail "bzip2.zip holds no bzip2 entry"
out=$("$probe" zip "$dir/bzip2.zip" text.txt 2>&1) && fail "bzip2 entry read"
grep -q "ZIP: unsupported compression method 12 for text.txt" <<<"$out" || fail "bzip2: $out"
$py - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
good = open(f'{d}/python.zip', 'rb').read()
eocd = good.rfind(b'PK\x05\x06')
count, cd_size, cd_off = struct.unpack('<HII', good[eocd + 10:eocd + 20])
rec = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, cd_size, cd_off)
loc = struct.pack('<IIQI', 0x07064b50, 0, eocd, 1)
open(f'{d}/zip64.zip', 'wb').write(good[:eocd] + rec + loc + good[eocd:])
PY
grep -aq $'PK\x06\x06' "$dir/zip64.zip" && grep -aq $'PK\x06\x07' "$dir/zip64.zip" ||
  fail "zip64.zip has no ZIP64 directory records"
unzip -tqq "$dir/zip64.zip" >/dev/null 2>&1 || echo "note: unzip -t refuses zip64.zip too"
out=$("$probe" zip "$dir/zip64.zip" 2>&1) && fail "ZIP64 archive opened"
grep -q "ZIP: ZIP64 archives are not supported" <<<"$out" || fail "zip64: $out"

# A few-MB entry inflating to 2 GiB, declaring its true size or a small one:
# refused quickly, without the memory.
$py - "$dir" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
c = zlib.compressobj(9, zlib.DEFLATED, -15)
chunk = bytes(64 << 20)
parts = []
crc = 0
for _ in range(32):
    parts.append(c.compress(chunk))
    crc = zlib.crc32(chunk, crc)
parts.append(c.flush())
data = b''.join(parts)
size = 32 * len(chunk)
def archive(declared):
    name = b'bomb.bin'
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(data), declared, len(name), 0) + name
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(data), declared,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    return local + data + central + end
open(f'{d}/bomb-true.zip', 'wb').write(archive(size))
open(f'{d}/bomb-small.zip', 'wb').write(archive(1000))
print(f'bomb: {len(data)} bytes inflating to {size}')
PY
# unzip reads the declared sizes of the bombs.
[ "$(unzip -Z -l "$dir/bomb-true.zip" | grep -c ' 2147483648 .* bomb.bin$')" = 1 ] || fail "bomb-true.zip does not declare 2 GiB"
[ "$(unzip -Z -l "$dir/bomb-small.zip" | grep -c ' 1000 .* bomb.bin$')" = 1 ] || fail "bomb-small.zip does not declare 1000 bytes"
for kind in true small; do
  out=$($py - "$probe" "$dir/bomb-$kind.zip" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run([sys.argv[1], 'zip', sys.argv[2], 'bomb.bin'], capture_output=True)
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
print(f'rc={r.returncode} seconds={time.monotonic() - t:.2f} max_rss_mb={rss} out={len(r.stdout)} err={r.stderr.decode().strip()}')
PY
)
  echo "bomb declaring the $kind size: $out"
  grep -q "rc=1 " <<<"$out" || fail "bomb ($kind) not refused"
  case $kind in
    true) grep -q "ZIP: entry too large: bomb.bin" <<<"$out" || fail "bomb ($kind): $out" ;;
    small) grep -q "ZIP: size mismatch for bomb.bin" <<<"$out" || fail "bomb ($kind): $out" ;;
  esac
  rss=$(sed -n 's/.*max_rss_mb=\([0-9]*\).*/\1/p' <<<"$out")
  [ "$rss" -lt 200 ] || fail "bomb ($kind) took $rss MB"
done
echo "zip reader: all checks passed"
