# Sourced by the window checks: start_private_display FIRST LAST LOG starts Xvfb on the first free
# display number from FIRST to LAST (its output in LOG) and sets `display` (":N") and `xvfb_pid`; both
# stay empty when none could be started. The caller stops xvfb_pid when it is done.
start_private_display() {
    local first="$1" last="$2" log="$3" n
    display=""
    xvfb_pid=""
    for n in $(seq "$first" "$last"); do
        { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
            display=":$n"
            return 0
        fi
        xvfb_pid=""
    done
    return 1
}
