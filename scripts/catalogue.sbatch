#!/usr/bin/env bash
# One slice of a catalogue, rendered as one task of a Slurm job array:
#   sbatch --array=0-$((N-1)) scripts/catalogue.sbatch LIST OUT_DIR [orvane-render options]
# LIST names the inputs one a line (as for --from); every task reads the whole list and renders the
# inputs of its own slice (--shard K/N), so the tasks need no coordinator. Outputs that are already
# there are left (outputs are only ever whole), so the same array can be submitted again to finish an
# interrupted run; a file that fails does not stop the others. Each task writes what happened to each
# of its files to OUT_DIR/shard-K.jsonl. orvane-render is found through ORVANE_RENDER, or else PATH.
#SBATCH --job-name=orvane-catalogue
#SBATCH --ntasks=1
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-(N-1) $0 LIST OUT_DIR [orvane-render options]" >&2
    exit 2
fi
list="$1"
out="$2"
shift 2
render="${ORVANE_RENDER:-$(command -v orvane-render || true)}"
if [ -z "$render" ]; then
    echo "catalogue.sbatch: orvane-render is not on PATH; set ORVANE_RENDER" >&2
    exit 2
fi
: "${SLURM_ARRAY_TASK_ID:?submit it as a job array: sbatch --array=0-(N-1)}"
count="${SLURM_ARRAY_TASK_COUNT:?submit it as a job array: sbatch --array=0-(N-1)}"
shard=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
exec "$render" --quiet --jobs "${SLURM_CPUS_PER_TASK:-1}" --shard "$shard/$count" --skip-existing --keep-going \
    --json "$out/shard-$shard.jsonl" --from "$list" --out-dir "$out" "$@"
