#!/usr/bin/env bash
# The demonstration run by the main command.
set -euo pipefail
echo
echo "Demonstration: nothing to run yet beyond the build above."
