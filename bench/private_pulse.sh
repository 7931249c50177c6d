# Sourced by the capture benchmarks: start_private_pulse FOLDER starts a PulseAudio server of its
# own in FOLDER (0700) with the null sinks "speakers" (the default) and "micfeed" (its monitor the
# default source), exports PULSE_SERVER, waits until it answers and sets pulse_pid.
start_private_pulse() {
  local folder=$1
  cat >"$folder/test.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=micfeed
set-default-sink speakers
set-default-source micfeed.monitor
PA
  HOME=$folder XDG_RUNTIME_DIR=$folder pulseaudio -n -F "$folder/test.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no >"$folder/server.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER=unix:$folder/pulse/native
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
}
