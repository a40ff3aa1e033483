#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTL2_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target torquelink2
exec build/src/torquelink2
