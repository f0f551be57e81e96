#!/usr/bin/env bash
# Builds Quelmir, starts the local chat server on 127.0.0.1:9999 unless
# something already listens there, and starts the client window. The server
# started here is stopped when the client exits, also on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
if [ ! -x build/app/quelmir ] || [ ! -x build/server/quelmir-server ]; then
    echo "First build of the client and the server: a few minutes (about seven" \
        "on a small, busy machine). Later runs build only what changed."
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quelmir quelmir-server

host=127.0.0.1
port=9999
server_pid=""

listening() {
    # Bash's own /dev/tcp: a plain connect attempt, closed right away.
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null
}

stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if listening; then
    echo "Something already listens on $host:$port; the client will use it."
else
    build/server/quelmir-server --address "$host" --port "$port" &
    server_pid=$!
    for _ in $(seq 50); do
        listening && break
        if ! kill -0 "$server_pid" 2>/dev/null; then
            wait "$server_pid" || true
            server_pid=""
            echo "The chat server did not start." >&2
            exit 1
        fi
        sleep 0.1
    done
fi

build/app/quelmir
