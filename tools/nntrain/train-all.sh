#!/bin/bash
# Rebuilds the models of resources/NN from the photographs of photos.tsv (and, for the matte
# models, the wallpapers of wallpapers.tsv), then checks and evaluates them.
# Usage: tools/nntrain/train-all.sh [build folder] [checkpoint folder] [photo|matte|all]
# Trainings run two or three at a time, each on at most 8 threads at the lowest priority; an
# interrupted run picks up from its checkpoint when started again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ckpt=${2:-/work/nntrain-ckpt}
which=${3:-all}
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
if [ "$which" != matte ]; then
  train jpeg focus enlargenorm &
  train fixoverex sketch &
  wait
fi
if [ "$which" != photo ]; then
  # The cut-out tools' models: the inside/outside page and its accelerator first.
  train matting coarsemat &
  train mask2x mask3x &
  train maskup edgeopt &
  wait
fi
"$bin" check
"$bin" eval all --png "$build/nntrain/eval"
