#!/usr/bin/env bash
# Opens the built Standalone app on a private virtual display, takes a screenshot and checks that the
# editor is on screen at its 920 x 530 size: the window must appear, and the screenshot must hold the
# editor's background (its top and bottom gradient colours at the corners and the header rule 84 px
# down) over exactly 920 x 530 pixels, and the window must carry the app's icon. Then SIGTERM, and in
# a second run SIGINT, must close the app as its close button does: exit status 0, with the plug-in's
# state saved in its settings. Two more runs start from a damaged settings file, which must be cleared
# and written afresh.
#
#   scripts/check-standalone.sh [APP] [--screenshot FILE] [--timeout SECONDS]
#
# APP defaults to the newest build*/plugin/Orvane_artefacts/Release/Standalone/Orvane. Needs Xvfb,
# xwininfo and xprop (x11-utils), xwd (x11-apps), ImageMagick's convert and python3. Exits 0 when the
# editor was seen, non-zero otherwise. Runs with a scratch HOME, so no user settings are read or written.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app=""
shot=""
timeout=30

while [ $# -gt 0 ]; do
    case "$1" in
        --screenshot) shot="$2"; shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) app="$1"; shift ;;
    esac
done

if [ -z "$app" ]; then
    app="$(ls -t "$here"/build*/plugin/Orvane_artefacts/Release/Standalone/Orvane 2>/dev/null | head -n 1 || true)"
fi
if [ -z "$app" ] || [ ! -x "$app" ]; then
    echo "check-standalone: no Standalone app found (build the Orvane_Standalone target first)" >&2
    exit 2
fi

for tool in Xvfb xwininfo xprop xwd convert python3; do
    command -v "$tool" >/dev/null || { echo "check-standalone: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/orvane-standalone-XXXXXX)"
[ -n "$shot" ] || shot="${TMPDIR:-/tmp}/orvane-standalone.png"
xvfb_pid=""
app_pid=""

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free display number of our own.
. "$here/scripts/private-display.sh"
start_private_display 120 220 "$work/xvfb.log" || true
if [ -z "$display" ]; then
    echo "check-standalone: could not start Xvfb" >&2
    exit 1
fi
export DISPLAY="$display"

# A scratch home: the app keeps its settings in ~/.config/Orvane.settings. Unmuting the input there
# keeps JUCE's feedback warning strip off the window, so the window shows the editor alone.
export HOME="$work/home"
mkdir -p "$HOME/.config"
cat >"$HOME/.config/Orvane.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF
unset FERROW_UPDATE_URL

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

# Wait for a mapped top-level window named Orvane that can hold the editor.
wait_for_window() {
geometry=""
deadline=$((SECONDS + timeout))
while [ $SECONDS -lt $deadline ]; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "check-standalone: the app exited early" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    geometry="$(xwininfo -root -tree 2>/dev/null | grep -E '"Orvane"' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -n 1 || true)"
    if [ -n "$geometry" ]; then
        size="${geometry%%+*}"
        if [ "${size%x*}" -ge 920 ] && [ "${size#*x}" -ge 530 ]; then
            break
        fi
    fi
    geometry=""
    sleep 0.25
done
if [ -z "$geometry" ]; then
    echo "check-standalone: no Orvane window of at least 920 x 530 within ${timeout}s" >&2
    xwininfo -root -tree >&2 || true
    exit 1
fi
}
wait_for_window

# Let the editor paint and its timers tick, then take the whole screen.
sleep 1.5
xwd -root -silent | convert xwd:- "$shot"
convert "$shot" "$work/screen.ppm"

# Find the editor in the screenshot: a 920 x 530 area whose top row has the gradient's top colour,
# whose bottom row has its bottom colour, with the header rule 84 px down, and which ends there.
status=0
python3 - "$work/screen.ppm" <<'PY' || status=1
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()

# Binary PPM: "P6", width, height, maxval, then RGB bytes.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos) + 1
        continue
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
pixels = data[pos + 1:]
width, height = int(fields[1]), int(fields[2])

def px(x, y):
    i = 3 * (y * width + x)
    return tuple(pixels[i:i + 3])

def near(a, b, tol=3):
    return all(abs(p - q) <= tol for p, q in zip(a, b))

top, bottom = (0x1F, 0x29, 0x28), (0x0E, 0x13, 0x12)
W, H = 920, 530

for y in range(0, height - H + 1):
    for x in range(0, width - W + 1):
        if not near(px(x, y), top):
            continue
        if not (near(px(x + W - 1, y), top) and near(px(x, y + H - 1), bottom) and near(px(x + W - 1, y + H - 1), bottom)):
            continue
        # The header rule is lighter and greener than the gradient just above it.
        rule, above = px(x + 5, y + 84), px(x + 5, y + 83)
        if not (rule[1] > above[1] + 20):
            continue
        # Exactly this size: what lies just outside is not the editor's background.
        outside = []
        if x + W < width:
            outside.append(near(px(x + W, y), top))
        if y + H < height:
            outside.append(near(px(x, y + H), bottom))
        if any(outside):
            continue
        print(f"check-standalone: editor found at {x},{y}, {W} x {H}")
        sys.exit(0)

print("check-standalone: the screenshot shows no 920 x 530 editor", file=sys.stderr)
sys.exit(1)
PY
echo "check-standalone: window $geometry, screenshot $shot"

# The window carries the app's icon (the house mark, 128 x 128) for the desktop's task bar.
window_id="$(xwininfo -root -tree 2>/dev/null | grep -E '"Orvane"' | awk '{print $1}' | head -n 1 || true)"
icon=""
[ -n "$window_id" ] && icon="$(xprop -id "$window_id" _NET_WM_ICON 2>/dev/null || true)"
if [[ "${icon%%$'\n'*}" =~ 128\ x\ 128|=\ 128,\ 128 ]]; then
    echo "check-standalone: the window has its 128 x 128 icon"
else
    echo "check-standalone: the window has no icon" >&2
    status=1
fi

# A request to end (SIGTERM from the session, SIGINT from a terminal) takes the close button's path.
settings_file="$HOME/.config/Orvane.settings"
# Starts the app and waits until its window is up and has settled.
start_app() {
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for_window
    sleep 1
}

# Sends the app SIGNAL and gives it 10 s to end; one that still runs is killed (hung=1). Its exit
# status is left in rc.
stop_app() {
    kill -s "$1" "$app_pid"
    for _ in $(seq 1 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    hung=0
    if kill -0 "$app_pid" 2>/dev/null; then
        hung=1
        kill -s KILL "$app_pid"
    fi
    rc=0
    wait "$app_pid" || rc=$?
    app_pid=""
}

for sig in TERM INT; do
    if [ "$sig" = INT ]; then
        # Without a saved state to start from, so only a save on the way out can put one there.
        sed -i '/name="filterState"/d' "$settings_file"
        start_app
    fi
    stop_app "$sig"
    if [ "$hung" = 1 ]; then
        echo "check-standalone: the app still runs 10 s after SIG$sig" >&2
        status=1
        continue
    fi
    if [ "$rc" -ne 0 ]; then
        echo "check-standalone: exit status $rc after SIG$sig" >&2
        status=1
    elif ! grep -q 'name="filterState"' "$settings_file"; then
        echo "check-standalone: SIG$sig ended the app without saving its state" >&2
        status=1
    else
        echo "check-standalone: SIG$sig closed the app, state saved"
    fi
done

# A damaged settings file (nested 50,000 deep; or an audio set-up, which JUCE parses again as XML,
# nested so) is cleared before JUCE reads it: the app opens with defaults and writes a fresh file.
for damage in file value; do
    python3 - "$settings_file" "$damage" <<'PY'
import sys
path, damage = sys.argv[1], sys.argv[2]
head = '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="shouldMuteInput" val="0"/>\n'
if damage == "file":
    text = head + '<VALUE name="x">' * 50000
else:
    text = head + '  <VALUE name="audioSetup" val="' + '&lt;DEVICESETUP&gt;' * 50000 + '"/>\n</PROPERTIES>\n'
open(path, "w").write(text)
PY
    start_app
    stop_app TERM
    if [ "$rc" -ne 0 ]; then
        echo "check-standalone: exit status $rc with a damaged settings file ($damage)" >&2
        status=1
    elif ! grep -q 'name="filterState"' "$settings_file" || [ "$(wc -c <"$settings_file")" -gt 100000 ]; then
        echo "check-standalone: the damaged settings file ($damage) was not written afresh" >&2
        status=1
    else
        echo "check-standalone: a damaged settings file ($damage) was cleared and written afresh"
    fi
done
exit $status
