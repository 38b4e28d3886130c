#!/bin/bash
# Rebuilds the five photo models of resources/NN from the photographs of photos.tsv, then
# evaluates them. Usage: tools/nntrain/train-all.sh [build folder] [checkpoint folder]
# Two trainings run at a time, each on at most 8 threads at the lowest priority; an interrupted
# run picks up from its checkpoint when started again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ckpt=${2:-/work/nntrain-ckpt}
bin=$build/bin/qv-nntrain
"$root/scripts/setup-train-data"
cmake --build "$build" --target qv-nntrain
mkdir -p "$ckpt"
train() {
  for m in "$@"; do
    resume=
    [ -f "$ckpt/$m.ckpt" ] && resume=--resume
    nice -n 19 "$bin" train "$m" $resume --threads 8 --ckpt "$ckpt" >>"$ckpt/$m.log" 2>&1
  done
}
train jpeg focus enlargenorm &
train fixoverex sketch &
wait
"$bin" check
"$bin" eval all --png "$build/nntrain/eval"
