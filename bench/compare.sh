#!/usr/bin/env bash
# Times pictavo-convert against the usual tools and against decoding alone,
# and prints the ratio table (Markdown) on standard output.
#
#   bench/compare.sh [--cpus LIST] [--runs N]
#
# --cpus LIST  runs every timed process on those CPUs only (taskset -c LIST),
#              e.g. 0,1 for a two-core measurement
# --runs N     hyperfine runs per command (default 15, after 3 warm-up runs)
#
# Installs what it needs from Debian when missing, builds the release
# preset, and draws the four sources with our own generator, the same
# bytes on every run. The peers are only timed: nothing of ours depends on
# them.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=""
runs=15
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: bench/compare.sh [--cpus LIST] [--runs N]" >&2; exit 2 ;;
  esac
done

# --- tools ------------------------------------------------------------------
peers=(python3-pil imagemagick libjpeg-turbo-progs netpbm hyperfine time util-linux)
missing=()
for package in "${peers[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "compare.sh: run as root or install sudo to get: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
scripts/install-deps build test >&2

# Debian's interpreter, which is the one python3-pil belongs to.
python=/usr/bin/python3
convert_tool=$(command -v convert-im6.q16 || command -v convert)

# --- build and sources ------------------------------------------------------
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pictavo-convert make-bench-images >&2
bin=build/release/bench
ours=$bin/pictavo-convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make-bench-images" "$work"

cat >"$work/pil_ico.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], format="ICO",
    sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])
PY
cat >"$work/pil_decode.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).load()
PY

pin=()
[[ -n "$cpus" ]] && pin=(taskset -c "$cpus")

# Median wall times in ms of each command, side by side in one hyperfine run.
# Every command writes $work/out.* , which is removed before each run.
timed() {
  "${pin[@]}" hyperfine -N --warmup 3 --runs "$runs" --prepare "rm -f $work/out.ico $work/out1.ico $work/out2.ico $work/out3.ico" \
    --export-json "$work/h.json" "$@" >/dev/null 2>&1
  "$python" -c '
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.1f" % (statistics.median(r["times"]) * 1000))' "$work/h.json"
}

# Median CPU seconds (user + system) and peak resident set (MB) of a command.
usage() {
  local samples=()
  for _ in 1 2 3 4 5; do
    rm -f "$work"/out*.ico
    samples+=("$("${pin[@]}" /usr/bin/time -f "%U %S %M" "$@" 2>&1 >/dev/null | tail -1)")
  done
  "$python" -c '
import statistics, sys
runs = [line.split() for line in sys.argv[1:]]
cpu = statistics.median(float(u) + float(s) for u, s, _ in runs)
print("%.3f %.1f" % (cpu, max(int(m) for _, _, m in runs) / 1024))' "${samples[@]}"
}

# Median wall times in ms of our conversion and our decode-only run, taken
# in turns (conversion, decode, conversion, ...) so that a machine whose
# speed drifts during the run weighs on both alike; hyperfine runs one
# command's runs back to back.
alternate() {
  "${pin[@]}" "$python" - "$runs" "$work/out.ico" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs, out, commands = int(sys.argv[1]), sys.argv[2], [c.split() for c in sys.argv[3:]]
times = [[] for _ in commands]
for turn in range(runs + 3):
    for command, samples in zip(commands, times):
        if os.path.exists(out):
            os.unlink(out)
        start = time.perf_counter()
        subprocess.run(command, check=True)
        if turn >= 3:  # warm-up turns are not counted
            samples.append(time.perf_counter() - start)
for samples in times:
    print("%.1f" % (statistics.median(samples) * 1000))
PY
}

ratio() { "$python" -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
times3() { "$python" -c 'import sys; print("%.3f" % (3 * float(sys.argv[1])))' "$1"; }

# --- the table --------------------------------------------------------------
echo "Machine: $(nproc) CPUs online, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')${cpus:+, timed processes pinned to CPUs $cpus}"
echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Runs: median of $runs after 3 warm-up runs (ours and our decode-only in turns, the peers with hyperfine), CPU time and peak RSS median/max of 5."
echo
echo "| source | ours | our decode-only | ours / decode | djpeg or pngtopam | Python imaging ICO | its / ours | ImageMagick | its / ours |"
echo "|---|---|---|---|---|---|---|---|---|"
declare -A ours_ms
for name in photo.jpg hd.jpg rgba.png small.png; do
  src="$work/$name"
  case "$name" in
    *.jpg) native="djpeg -outfile /dev/null $src" ;;
    *) native="pngtopam -alphapam $src" ;;
  esac
  mapfile -t t < <(alternate "$ours $src $work/out.ico" "$ours --decode-only $src"; timed \
    "$native" \
    "$python $work/pil_ico.py $src $work/out.ico" \
    "$convert_tool $src -define icon:auto-resize=256,128,64,48,32,24,16 $work/out.ico")
  ours_ms[$name]=${t[0]}
  echo "| $name | ${t[0]} ms | ${t[1]} ms | **$(ratio "${t[0]}" "${t[1]}")** | ${t[2]} ms | ${t[3]} ms | **$(ratio "${t[3]}" "${t[0]}")** | ${t[4]} ms | $(ratio "${t[4]}" "${t[0]}") |"
done

photo="$work/photo.jpg"
echo
echo "4000 × 3000 photo, CPU time (user + system) and peak resident set:"
echo
echo "| process | CPU | peak RSS |"
echo "|---|---|---|"
read -r ours_cpu ours_rss < <(usage "$ours" "$photo" "$work/out.ico")
read -r dec_cpu dec_rss < <(usage "$ours" --decode-only "$photo")
read -r pil_cpu pil_rss < <(usage "$python" "$work/pil_decode.py" "$photo")
read -r pili_cpu pili_rss < <(usage "$python" "$work/pil_ico.py" "$photo" "$work/out.ico")
echo "| ours, ICO | ${ours_cpu} s | ${ours_rss} MB |"
echo "| ours, decode-only | ${dec_cpu} s | ${dec_rss} MB |"
echo "| Python imaging, decode only | ${pil_cpu} s | ${pil_rss} MB |"
echo "| Python imaging, ICO | ${pili_cpu} s | ${pili_rss} MB |"
echo
echo "Ours / Python imaging decode, CPU: **$(ratio "$ours_cpu" "$pil_cpu")**"

echo
echo "Three photos at once (three threads in one process, --workers) against one alone:"
echo
cp "$photo" "$work/photo1.jpg"; cp "$photo" "$work/photo2.jpg"; cp "$photo" "$work/photo3.jpg"
three=("$ours" --workers "$work/photo1.jpg" "$work/out1.ico" "$work/photo2.jpg" "$work/out2.ico" "$work/photo3.jpg" "$work/out3.ico")
mapfile -t t < <(timed "$ours $photo $work/out.ico" "${three[*]}")
read -r three_cpu three_rss < <(usage "${three[@]}")
echo "| | one alone | three at once | ratio |"
echo "|---|---|---|---|"
echo "| wall (median) | ${t[0]} ms | ${t[1]} ms | **$(ratio "${t[1]}" "${t[0]}")** |"
echo "| CPU (user + system) | ${ours_cpu} s (× 3 = $(times3 "$ours_cpu") s) | ${three_cpu} s | **$(ratio "$three_cpu" "$(times3 "$ours_cpu")")** |"
echo "| peak RSS | ${ours_rss} MB | ${three_rss} MB | |"
echo
echo "Load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
