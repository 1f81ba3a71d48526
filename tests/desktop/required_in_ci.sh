#!/usr/bin/env bash
# Runs a desktop test command; a skip (exit code 77, a desktop that cannot start) stays a skip
# on a developer's machine and fails under CI, where the desktop tools are always installed.
set -uo pipefail

"$@"
code=$?
if [ "$code" -eq 77 ] && [ -n "${CI:-}" ] && [ "${CI}" != "false" ]; then
    echo "required_in_ci: the desktop could not start; under CI this fails" >&2
    exit 1
fi
exit "$code"
