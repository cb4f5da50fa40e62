#!/usr/bin/env bash
# The host's file tools against the standard tools, side by side in one run:
#   bench/hosttools_bench.sh <build-dir> [files] [upload-MiB]
# (defaults 100000 files, 1024 MiB). Starts zepsim (demo seed) and qavhost
# with the plug-in on a private root, generates a tree of small files in the
# DATA volume and measures
#   inventory  /zepdinv/SCAN  against  du -s  plus  find -printf '%s %T@ %u\n'
#   text search ?SEARCH       against  grep -rl
#   upload     ?UPLOAD (curl) against  cp of the same file
# with qavhost's peak resident memory (VmHWM) after each. Figures only: no
# time is asserted.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [files] [upload-MiB]" >&2; exit 2; }
build=$(cd "$1" && pwd)
files=${2:-100000}
upload_mib=${3:-1024}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d /tmp/zbench.XXXXXX)
zepsim_pid="" qavhost_pid=""
cleanup() {
  [ -n "$qavhost_pid" ] && kill "$qavhost_pid" 2>/dev/null && wait "$qavhost_pid" 2>/dev/null
  [ -n "$zepsim_pid" ] && kill "$zepsim_pid" 2>/dev/null && wait "$zepsim_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/etc/opt/halvix" "$root/var/opt/halvix/log" "$root/opt/halvix/lib"
export ZEP_ROOT=$root LANG=C.UTF-8 LC_ALL=C.UTF-8
"$build/sim/zepsim" --root "$root" --seed "$source_dir/sim/seeds/demo.xml" --state "$root/zepsim" \
  --log "$root/zepsim.log" 2>/dev/null &
zepsim_pid=$!
for i in $(seq 100); do grep -qF "@$root/tmp/.zepserv" /proc/net/unix && break; sleep 0.1; done
printf 'bench-pw\n' | "$build/host/qavhost" --add-user bench --role administrator \
  --users "$root/users" 2>/dev/null
cat >"$root/qavhost.conf" <<EOT
listen = 127.0.0.1:0
users = $root/users
plugin = $build/libqav2zep.so
access_log =
upload_limit = $(( (upload_mib + 1) * 1048576 ))
# Plain HTTP: no certificate made in the machine's /etc/qavhost.
tls = off
EOT
"$build/host/qavhost" --config "$root/qavhost.conf" >"$root/qavhost.out" 2>"$root/qavhost.err" &
qavhost_pid=$!
url=""
for i in $(seq 100); do
  url=$(sed -n 's/^qavhost: listening on //p' "$root/qavhost.out"); [ -n "$url" ] && break; sleep 0.1
done
url=${url%/}
curl -s -c "$root/cookies" -H "Origin: $url" -d 'user=bench&password=bench-pw&next=/' \
  "$url/login" -o /dev/null
hwm() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$qavhost_pid/status"; }
secs() { local s=$1 e=$2; echo "scale=3; ($e - $s) / 1000000000" | bc; }
now() { date +%s%N; }

tree=$root/srv/zep/data/bench
echo "generating $files files under $tree"
mkdir -p "$tree"
python3 - "$tree" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 1000 // 10), "e%02d" % (i % 10))
    if i < 1000: os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%07d.%s" % (i, ("txt", "log", "csv", "dat")[i % 4])), "w") as f:
        f.write("line one of file %d\nsome text here\n%s\n" % (i, "needle" if i % 997 == 0 else "hay"))
PY
sync
# Every contender meets a warm cache: one pass over the tree first.
find "$tree" >/dev/null
echo "qavhost peak memory at start: $(hwm)"

t0=$(now); du -s "$tree" >/dev/null; t1=$(now)
find "$tree" -printf '%s %T@ %u\n' >/dev/null; t2=$(now)
curl -s -b "$root/cookies" "$url/zepdinv/SCAN?$tree" -o "$root/inventory.html"; t3=$(now)
grep -q "The 20 largest files" "$root/inventory.html" || echo "inventory page incomplete" >&2
echo "inventory of $files files: qavhost $(secs $t2 $t3) s; du -s $(secs $t0 $t1) s + find -printf $(secs $t1 $t2) s = $(secs $t0 $t2) s; qavhost peak memory $(hwm)"

t0=$(now); grep -rl needle "$tree" >/dev/null; t1=$(now)
curl -s -b "$root/cookies" -H "Origin: $url" -d 'text=needle&case=1&names=*' \
  "$url$tree?SEARCH" -o "$root/search.html"; t2=$(now)
echo "text search over $files files: qavhost $(secs $t1 $t2) s; grep -rl $(secs $t0 $t1) s ($(grep -o 'files searched' "$root/search.html" | head -1)); qavhost peak memory $(hwm)"

big=$root/big.bin
head -c $((upload_mib * 1048576)) /dev/urandom >"$big"
mkdir -p "$root/srv/zep/data/up"
t0=$(now); cp "$big" "$root/copy.bin"; t1=$(now); rm -f "$root/copy.bin"
curl -s -b "$root/cookies" -H "Origin: $url" -F "file=@$big" "$url$root/srv/zep/data/up?UPLOAD" \
  -o "$root/upload.html"; t2=$(now)
cmp -s "$big" "$root/srv/zep/data/up/big.bin" || echo "uploaded file differs" >&2
echo "upload of $upload_mib MiB: qavhost $(secs $t1 $t2) s; cp $(secs $t0 $t1) s; qavhost peak memory $(hwm)"
