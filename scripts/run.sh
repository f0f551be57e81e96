#!/usr/bin/env bash
# Builds Quelmir and starts the client window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quelmir quelmir-server
exec build/app/quelmir
