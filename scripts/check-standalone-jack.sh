#!/usr/bin/env bash
# The Standalone on JACK. With an ALSA device there (a null device of the test's own, as a desktop
# has its sound card) and no audio device saved, it runs on a private virtual display:
# - with no JACK server, it starts all the same and starts no server;
# - with a JACK server of the test's own (Debian's jackd2, dummy driver, a private server name), it
#   chooses JACK by itself: its ports are there (jack_lsp), a sine played into them comes back out
#   processed (a saved state sets Output to -12 dB, so it must come back 12 dB down), and it closes
#   cleanly on SIGTERM.
# Whatever the test started is stopped again, also on failure.
#
#   scripts/check-standalone-jack.sh APP PROBE RENDERER
#
# APP is the built Standalone, PROBE the test's JACK client (tests/standalone/JackProbe.cpp) and
# RENDERER orvane-render (it writes the saved state). Needs jackd, jack_lsp, Xvfb, sox and python3.
set -euo pipefail

[ $# -eq 3 ] || { sed -n '2,12p' "$0"; exit 2; }
app="$1"
probe="$2"
renderer="$3"
for tool in jackd jack_lsp Xvfb sox python3; do
    command -v "$tool" >/dev/null || { echo "check-standalone-jack: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/orvane-jack-XXXXXX)"
jack_pid=""
xvfb_pid=""
app_pid=""

cleanup() {
    for pid in "$app_pid" "$jack_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "check-standalone-jack: $*" >&2
    for log in jackd app; do
        [ -s "$work/$log.log" ] && { echo "--- $log.log" >&2; tail -n 20 "$work/$log.log" >&2; }
    done
    exit 1
}

# A JACK server nobody else uses (started after the first run): every JACK client below, the
# Standalone's included, finds it by the name in JACK_DEFAULT_SERVER.
export JACK_DEFAULT_SERVER="orvane-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
start_jack() {
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
    jack_pid=$!
    for _ in $(seq 1 100); do
        jack_lsp >/dev/null 2>&1 && break
        kill -0 "$jack_pid" 2>/dev/null || fail "jackd ended at once"
        sleep 0.1
    done
    jack_lsp >/dev/null 2>&1 || fail "jackd did not answer within 10 s"
}

# A display of our own.
. "$(dirname "${BASH_SOURCE[0]}")/private-display.sh"
start_private_display 221 320 "$work/xvfb.log" || true
[ -n "$display" ] || fail "could not start Xvfb"
export DISPLAY="$display"

# A scratch home whose settings save no audio device: the input unmuted, and the plug-in's state with
# Output at -12 dB (made by the renderer, in JUCE's base-64 form as the Standalone keeps it). Its
# ALSA configuration adds a device, so that ALSA has one to offer whether or not the machine has a
# sound card: JACK must be chosen because a server runs, not because nothing else is there.
export HOME="$work/home"
mkdir -p "$HOME/.config"
cat >"$HOME/.asoundrc" <<'EOF'
pcm.orvane_test_null {
    type null
    hint {
        show on
        description "Orvane test null device"
    }
}
EOF
unset FERROW_UPDATE_URL
sox -n -r 48000 -c 1 -b 16 "$work/quiet.wav" trim 0 0.1
"$renderer" --output -12 --state-out "$work/state.bin" "$work/quiet.wav" "$work/quiet-out.wav" >/dev/null 2>&1 ||
    fail "the renderer could not write a state"
python3 - "$work/state.bin" "$HOME/.config/Orvane.settings" <<'PY'
import sys

alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
data = open(sys.argv[1], "rb").read()
bits = int.from_bytes(data, "little")
chars = [alphabet[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)]
encoded = "%d.%s" % (len(data), "".join(chars))
with open(sys.argv[2], "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
            '  <VALUE name="shouldMuteInput" val="0"/>\n'
            '  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' % encoded)
PY

# No server: the Standalone runs (on ALSA) and starts none.
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "without a JACK server the Standalone exited"
jack_lsp >/dev/null 2>&1 && fail "the Standalone started a JACK server"
kill -s TERM "$app_pid"
wait "$app_pid" || fail "without a JACK server the Standalone's exit status was not 0"
app_pid=""
echo "check-standalone-jack: with no JACK server the Standalone ran and started none"

start_jack
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
ports=""
for _ in $(seq 1 300); do
    kill -0 "$app_pid" 2>/dev/null || fail "the Standalone exited early"
    ports="$(jack_lsp 2>/dev/null | grep '^Orvane:' || true)"
    [ "$(echo "$ports" | grep -c .)" -ge 4 ] && break
    sleep 0.1
done
echo "check-standalone-jack: jack_lsp -c with the Standalone running:"
jack_lsp -c 2>/dev/null | sed 's/^/    /'
for port in Orvane:in_1 Orvane:in_2 Orvane:out_1 Orvane:out_2; do
    echo "$ports" | grep -qx "$port" || fail "no JACK port $port"
done

# A 440 Hz sine at -26 dBFS into both inputs; what comes out of the first output must be 12 dB down
# (within 1.5 dB: the unlearned correction is flat, and the signal-following stages barely touch a sine).
result="$("$probe" 3 0.0707 440 Orvane:out_1 Orvane:in_1 Orvane:in_2)" || fail "the probe failed: $result"
echo "check-standalone-jack: $result"
python3 - "$result" <<'PY' || fail "what came out is not the input 12 dB down"
import re, sys

played, recorded = (float(v) for v in re.findall(r"(-?[0-9.]+) dBFS", sys.argv[1]))
gain = recorded - played
print("check-standalone-jack: gain through the Standalone %.2f dB" % gain)
sys.exit(0 if abs(gain + 12.0) <= 1.5 else 1)
PY

# Closed as a session manager closes it, off the server it joined.
kill -s TERM "$app_pid"
for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the Standalone still runs 10 s after SIGTERM"
wait "$app_pid" || fail "the Standalone's exit status was not 0"
app_pid=""
jack_lsp 2>/dev/null | grep -q '^Orvane:' && fail "the Standalone's ports outlived it"
echo "check-standalone-jack: the Standalone chose JACK by itself and played through it"
