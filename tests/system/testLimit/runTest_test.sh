#!/usr/bin/env bash
# cmake/windows/runTest.sh, the time limit of each Windows test program, run on stand-in
# programs: one stuck in its second test with a child of its own, which must be stopped
# with the child and named; one that ends, whose output and status must pass through.
set -uo pipefail
runTest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "runTest_test: $*" >&2; exit 1; }

cat >"$work/stuck.sh" <<'PROGRAM'
#!/usr/bin/env bash
echo "[ RUN      ] Suite.First"
echo "[       OK ] Suite.First (1 ms)"
echo "[ RUN      ] Suite.Stuck"
sleep 300 &
echo $! >"$1"
wait
PROGRAM
chmod +x "$work/stuck.sh"
output=$("$runTest" stuckProgram 2 "$work/stuck.sh" "$work/child.pid" 2>&1)
status=$?
[ $status -eq 1 ] || fail "a stopped program gave status $status, not 1; output: $output"
expected="runTest.sh: stuckProgram was still running after 2 s and was stopped; the last test it started: Suite.Stuck"
[ "$(printf '%s\n' "$output" | tail -n 1)" = "$expected" ] || fail "the last line is not [$expected]; output: $output"
printf '%s\n' "$output" | grep -q '^\[       OK \] Suite.First' || fail "the program's own output is missing: $output"
child=$(cat "$work/child.pid")
for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$child" 2>/dev/null; then
  kill "$child"
  fail "the stuck program's child $child was left running"
fi

output=$("$runTest" endingProgram 60 bash -c 'echo "[ RUN      ] Suite.Ends"; echo "ended"; exit 3' 2>&1)
status=$?
[ $status -eq 3 ] || fail "an ending program's status 3 came back as $status"
[ "$output" = $'[ RUN      ] Suite.Ends\nended' ] || fail "an ending program's output changed: [$output]"

output=$("$runTest" silentProgram 1 sleep 30 2>&1)
[ "$(printf '%s\n' "$output" | tail -n 1)" = \
  "runTest.sh: silentProgram was still running after 1 s and was stopped; the last test it started: none (no test had started)" ] ||
  fail "a program stopped before any test is not said so: [$output]"
echo "runTest.sh stopped and named a stuck program, and passed an ending one through"
