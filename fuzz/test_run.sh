#!/bin/sh
# fuzz/run over stand-in fuzzers that behave as libFuzzer does at its end: one that finishes,
# one that finds a crash, one that dies without finishing; and, while they run, fuzzers that
# have reported progress (or nothing yet) and then wait until the test has seen their status.
run=$1
fail() { echo "test_run: $*" >&2; exit 1; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/build/fuzz"

fuzzer() { # NAME BODY
    printf '#!/bin/sh\nfor a in "$@"; do case $a in -artifact_prefix=*) prefix=${a#*=};; esac; done\n%s\n' \
        "$2" >"$dir/build/fuzz/fuzz-$1"
    chmod +x "$dir/build/fuzz/fuzz-$1"
}
finish='echo "Done 5000 runs in 2 second(s)"; echo "stat::number_of_executed_units: 5000"; echo "stat::average_exec_per_sec:     2500"'
fuzzer good "$finish"
fuzzer crashing "echo boom > \"\${prefix}crash-1234\"; echo 'stat::average_exec_per_sec: 10'; exit 1"
fuzzer dying "exit 1"
fuzzer forking "echo '#3000: cov: 9 ft: 9 corp: 3 exec/s 900 oom/timeout/crash: 0/0/0 time: 1s job: 2'; echo 'INFO: fuzzed for 2 seconds, wrapping up soon'"
fuzzer slow "echo slow > \"\${prefix}slow-unit-99\"; $finish"

"$run" --help >"$dir/out" 2>&1 || fail "--help exits $?"
grep -q '^usage:' "$dir/out" || fail "--help prints no usage"
for bad in "" "--seconds" "--seconds 0 $dir/build" "--seconds x $dir/build" "--bogus $dir/build" \
           "$dir/build no_such_fuzzer" "$dir/nothing"; do
    # shellcheck disable=SC2086
    "$run" $bad >"$dir/out" 2>&1; status=$?
    [ "$status" -eq 2 ] || fail "'fuzz/run $bad' exits $status, not 2"
done

"$run" --seconds 1 "$dir/build" good >"$dir/out" 2>&1 || fail "a clean run exits $?"
grep -Eq '^good +2500 +5000 +0$' "$dir/out" || fail "a clean run's line: $(cat "$dir/out")"

"$run" --seconds 1 "$dir/build" good crashing >"$dir/out" 2>&1; status=$?
[ "$status" -eq 1 ] || fail "a run with a crash exits $status, not 1"
grep -Eq '^crashing +10 .* 1$' "$dir/out" || fail "the crash is not counted: $(cat "$dir/out")"
grep -q 'crash: .*/crashing-crash-1234$' "$dir/out" || fail "the crash input is not named"
grep -q boom "$(sed -n 's/^ *crash: //p' "$dir/out")" || fail "the crash input is not kept"

"$run" --seconds 1 "$dir/build" slow >"$dir/out" 2>&1 || fail "a run with a slow input exits $?"
grep -Eq '^slow +2500 +5000 +0$' "$dir/out" || fail "a slow input is counted: $(cat "$dir/out")"
grep -q 'slow: .*/slow-slow-unit-99$' "$dir/out" || fail "the slow input is not named"

"$run" --seconds 2 --jobs-per-fuzzer 2 "$dir/build" forking >"$dir/out" 2>&1 || fail "a forked run exits $?"
grep -Eq '^forking +1500 +3000 +0$' "$dir/out" || fail "a forked run's line: $(cat "$dir/out")"

# While they run, a status line per running fuzzer: the executions, rate and corpus of its
# last report line, in libFuzzer's own and its fork mode's form, and the crashes found so far.
# The stand-ins wait for the test to have seen every line, however loaded the machine is.
GO=$dir/go
export GO
wait_go='while [ ! -e "$GO" ]; do sleep 0.1; done'
fuzzer progress "printf '#2\\tINITED cov: 3 ft: 3 corp: 1/1b exec/s: 0 rss: 30Mb\\n#4096\\tpulse  cov: 10 ft: 12 corp: 7/300b lim: 4 exec/s: 2048 rss: 31Mb\\n'
echo boom > \"\${prefix}crash-77\"; $wait_go; $finish"
fuzzer fork_progress "echo '#3000: cov: 9 ft: 9 corp: 3 exec/s 900 oom/timeout/crash: 0/0/0 time: 1s job: 2'; $wait_go
echo 'INFO: fuzzed for 2 seconds, wrapping up soon'"
fuzzer quiet "$wait_go; $finish"
"$run" --seconds 1 --status-every 1 "$dir/build" progress fork_progress quiet >"$dir/out" 2>&1 &
run_pid=$!
# Until every line shows or fuzz/run ends without them (a hang is ctest's timeout to catch).
seen=0
while [ $seen -eq 0 ] && kill -0 $run_pid 2>/dev/null; do
    sleep 0.1
    grep -Eq '^ *[0-9]+s  progress +executions 4096  exec/s 2048  corpus 7  crashes 1$' "$dir/out" &&
    grep -Eq '^ *[0-9]+s  fork_progress +executions 3000  exec/s 900  corpus 3  crashes 0$' "$dir/out" &&
    grep -Eq '^ *[0-9]+s  quiet +starting  crashes 0$' "$dir/out" && seen=1
done
touch "$GO"
wait $run_pid; status=$?
[ $seen -eq 1 ] || fail "no status line of each running fuzzer: $(cat "$dir/out")"
[ "$status" -eq 1 ] || fail "a run whose fuzzer found a crash while watched exits $status, not 1"
grep -Eq '^progress +2500 +5000 +1$' "$dir/out" || fail "the watched run's table: $(cat "$dir/out")"

# Crashes of an earlier run are not counted again.
"$run" --seconds 1 "$dir/build" good >"$dir/out" 2>&1 || fail "a later clean run exits $?"

"$run" --seconds 1 "$dir/build" dying >"$dir/out" 2>&1; status=$?
[ "$status" -eq 1 ] || fail "a fuzzer that stopped early exits $status, not 1"
grep -q 'stopped early' "$dir/out" || fail "a fuzzer that stopped early is not reported"
exit 0
