# Sourced by the scripts that wait on a program they started.
# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when it
# has not by then.
wait_until() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
