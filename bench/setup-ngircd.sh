#!/usr/bin/env bash
# Installs ngIRCd from Debian for bench_server --vs-ngircd, only when it is
# missing. Needs root (or sudo) the first time. The package's own service is
# not used: bench_server starts ngircd itself with bench/ngircd.conf.
set -euo pipefail

if command -v ngircd >/dev/null 2>&1 || [ -x /usr/sbin/ngircd ]; then
    exit 0
fi
run_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}
export DEBIAN_FRONTEND=noninteractive
run_as_root apt-get update
run_as_root apt-get install -y --no-install-recommends ngircd
