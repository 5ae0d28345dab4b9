#!/usr/bin/env bash
# What the Debian 13 stage runs inside its root, from the clone there: the
# user's `./run.sh demo`, then the native stage on the same folder. The
# test command's packages are installed while the user's build runs (the
# demo's own are installed first), so that the download and unpacking of
# the test packages cost no time of their own.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

./run.sh packages demo
installs_log="$(mktemp)"
./run.sh packages test native >"$installs_log" 2>&1 &
installing=$!
demo=0
./run.sh demo 2>&1 | fail_on_compiler_warnings || demo=$?
installed=0
wait "$installing" || installed=$?
cat "$installs_log"
rm -f "$installs_log"
[ "$demo" -eq 0 ] || exit "$demo"
[ "$installed" -eq 0 ] || exit "$installed"
SUND_WARNINGS_FROM_OUTPUT=1 ./run.sh test native
