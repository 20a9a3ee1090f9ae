#!/usr/bin/env bash
# Starts a private single-node Slurm (slurmctld, slurmd and munge from Debian's packages, as root, with
# their own configuration, ports, key, socket, state, spool and logs in one temporary folder), submits
# scripts/catalogue.sbatch over a dozen short files as a 4-task array, and checks that the outputs are
# byte for byte those of one --out-dir run and that the merged JSON lines hold one line per file. The
# daemons it started are stopped however it ends; a machine's own Slurm and munge are never touched.
#   scripts/check-slurm.sh path/to/orvane-render
# Exit 77 (skipped) when not root or when the packages are missing.
set -euo pipefail
render="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then echo "check-slurm: needs root (the daemons run as root here)"; exit 77; fi
for tool in munged slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "check-slurm: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
export PATH="$PATH:/usr/sbin"

d="$(mktemp -d /tmp/orvane-slurm.XXXXXX)"
started=()
stop() {
    for pidfile in "${started[@]}"; do
        [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    sleep 1
    for pidfile in "${started[@]}"; do
        [ -s "$pidfile" ] && kill -9 "$(cat "$pidfile")" 2>/dev/null || true
    done
    rm -rf "$d"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP
t0=$(date +%s%N)
since() { local ms=$(( ($(date +%s%N) - t0) / 1000000 )); printf "%d.%d s" $((ms / 1000)) $((ms % 1000 / 100)); }

# Ports nobody listens on now.
read -r ctldport slurmdport < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
node="$(hostname -s)"
mkdir -p "$d/munge" "$d/state" "$d/spool" "$d/out" "$d/whole" "$d/takes"
chmod 700 "$d/munge"
dd if=/dev/urandom of="$d/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$d/munge/munge.key"
munged --force --key-file="$d/munge/munge.key" --socket="$d/munge/munge.socket" --pid-file="$d/munge/munged.pid" \
    --log-file="$d/munge/munged.log" --seed-file="$d/munge/munged.seed"
started+=("$d/munge/munged.pid")

cat > "$d/slurm.conf" <<CONF
ClusterName=orvanecheck
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctldport
SlurmdPort=$slurmdport
AuthType=auth/munge
AuthInfo=socket=$d/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/slurmctld.log
SlurmdLogFile=$d/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SlurmctldTimeout=10
SlurmdTimeout=10
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$d/slurm.conf"
slurmctld -f "$SLURM_CONF" -i
started+=("$d/slurmctld.pid")
slurmd -f "$SLURM_CONF" -N "$node"
started+=("$d/slurmd.pid")

for _ in $(seq 1 150); do
    state="$(sinfo -h -N -o '%T' 2>/dev/null || true)"
    [ "$state" = "idle" ] && break
    sleep 0.2
done
if [ "$state" != "idle" ]; then
    echo "check-slurm: the node did not come up (state '$state')"; tail -5 "$d/slurmctld.log" "$d/slurmd.log" || true; exit 1
fi
echo "check-slurm: munged, slurmctld and slurmd up in $(since)"

# A dozen short takes, and one run of them all for comparison.
for i in $(seq -w 1 12); do
    sox -n -r 48000 -c 1 -b 16 "$d/takes/take$i.wav" synth 0.4 sine $((200 + 10 * 10#$i)) vol 0.3
    echo "$d/takes/take$i.wav" >> "$d/list.txt"
done
"$render" --quiet --from "$d/list.txt" --out-dir "$d/whole" >/dev/null

ORVANE_RENDER="$render" sbatch --quiet --wait --array=0-3 --chdir="$d" --output="$d/task-%a.log" \
    "$here/scripts/catalogue.sbatch" "$d/list.txt" "$d/out" || { tail -n 20 "$d"/task-*.log "$d/slurmctld.log"; exit 1; }

fail=0
for f in "$d"/whole/*.wav; do
    cmp "$f" "$d/out/$(basename "$f")" || fail=1
done
[ "$(ls "$d"/out/*.wav | wc -l)" -eq 12 ] || { echo "check-slurm: not 12 outputs"; fail=1; }
cat "$d"/out/shard-*.jsonl > "$d/merged.jsonl"
lines=$(wc -l < "$d/merged.jsonl")
rendered=$(grep -c '"outcome":"rendered"' "$d/merged.jsonl" || true)
files=$(python3 -c 'import json,sys; print(len({json.loads(l)["input"] for l in open(sys.argv[1])}))' "$d/merged.jsonl")
echo "check-slurm: 4 tasks, $(ls "$d"/out/shard-*.jsonl | wc -l) JSON files, $lines lines, $files files, $rendered rendered"
[ "$lines" -eq 12 ] && [ "$files" -eq 12 ] && [ "$rendered" -eq 12 ] || fail=1
echo "check-slurm: took $(since)"
exit $fail
