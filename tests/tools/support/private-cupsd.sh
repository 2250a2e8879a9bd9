# Sourced by the print tests: starts a private cupsd on a free loopback port,
# with its own ServerRoot, the recording backend and two queues made from
# tests/fixtures/print/recorder.ppd ("Recorder", the default, and "Archive").
# Needs: $dir (a private temp folder) and $PARVELA_SOURCE_DIR. Sets
# CUPS_SERVER, $jobs (Recorder's job folder) and stops cupsd on exit via
# stop_private_cupsd. Returns 77 when cupsd or its tools are missing.
start_private_cupsd() {
  local cupsd=/usr/sbin/cupsd
  [ -x "$cupsd" ] || { echo "skipped: cupsd not installed"; return 77; }
  for tool in lpstat; do command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; return 77; }; done
  [ -x /usr/lib/cups/daemon/cups-exec ] || { echo "skipped: cups-exec not installed"; return 77; }
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local root="$dir/cups"
  mkdir -p "$root/etc/ppd" "$root/bin/backend" "$root/spool" "$root/tmp" "$root/cache" "$root/state" "$root/log" \
    "$dir/jobs" "$dir/jobs-archive"
  chmod 0755 "$dir" "$root" "$root/bin" "$root/bin/backend"
  ln -s /usr/lib/cups/daemon "$root/bin/daemon"
  ln -s /usr/lib/cups/filter "$root/bin/filter"
  cp "$PARVELA_SOURCE_DIR/tests/tools/support/record-backend" "$root/bin/backend/record"
  # 0700: run as the user who started cupsd (root keeps it, others are it).
  chmod 0700 "$root/bin/backend/record"
  cp "$PARVELA_SOURCE_DIR/tests/fixtures/print/recorder.ppd" "$root/etc/ppd/Recorder.ppd"
  cp "$PARVELA_SOURCE_DIR/tests/fixtures/print/recorder.ppd" "$root/etc/ppd/Archive.ppd"
  cat >"$root/etc/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
Browsing No
LogLevel warn
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$root/etc/cups-files.conf" <<CONF
ServerRoot $root/etc
ServerBin $root/bin
DataDir /usr/share/cups
RequestRoot $root/spool
TempDir $root/tmp
CacheDir $root/cache
StateDir $root/state
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
Printcap $root/printcap
CONF
  cat >"$root/etc/printers.conf" <<CONF
<DefaultPrinter Recorder>
Info Recording queue
DeviceURI record:$dir/jobs
State Idle
Accepting Yes
Shared No
</DefaultPrinter>
<Printer Archive>
Info Second queue
DeviceURI record:$dir/jobs-archive
State Idle
Accepting Yes
Shared No
</Printer>
CONF
  "$cupsd" -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" >"$root/log/stdout" 2>&1 &
  cupsd_pid=$!
  export CUPS_SERVER="127.0.0.1:$port"
  jobs="$dir/jobs"
  local deadline=$((SECONDS + 60))
  until lpstat -r 2>/dev/null | grep -q "is running"; do
    if ! kill -0 "$cupsd_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "private cupsd did not start"; cat "$root/log/stdout" "$root/log/error_log" 2>/dev/null
      return 1
    fi
    sleep 0.2
  done
  until lpstat -e 2>/dev/null | grep -q Recorder; do
    [ $SECONDS -ge $deadline ] && { echo "private cupsd has no queues"; cat "$root/log/error_log"; return 1; }
    sleep 0.2
  done
}

stop_private_cupsd() {
  [ -n "${cupsd_pid:-}" ] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=
}

# Waits (bounded) for the recorded job files; prints the newest .pdf.
wait_for_job() {
  local folder=$1 count=$2 deadline=$((SECONDS + 60))
  while [ "$(ls "$folder"/job-*.pdf 2>/dev/null | wc -l)" -lt "$count" ]; do
    [ $SECONDS -ge $deadline ] && { echo "no job reached $folder" >&2; return 1; }
    sleep 0.2
  done
  ls -t "$folder"/job-*.pdf | awk 'NR == 1'
}
