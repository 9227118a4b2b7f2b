#!/usr/bin/env bash
# output-to-file.sh FILE COMMAND...: runs COMMAND with its output in FILE,
# then prints FILE and ends with COMMAND's status.
#
# Under Wine, the first program of a run that makes a window also starts the
# prefix's desktop process, which takes that program's standard error with it
# and lives until the prefix ends. Were that a pipe, whoever reads the pipe
# to its end (ctest) would wait for the prefix's end, which comes only after
# every test: a file is taken along harmlessly.
set -u
out=$1
shift
"$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
exit "$status"
