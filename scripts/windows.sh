#!/usr/bin/env bash
# Builds Quelmir for 64-bit Windows on Debian 12, tests it under Wine, and
# packs it: dist/ gets a per-user installer and a portable zip.
#
#   bash scripts/windows.sh          everything
#   bash scripts/windows.sh qt       only the cached Qt for Windows
#   bash scripts/windows.sh test     build the client and run its tests under Wine
#   bash scripts/windows.sh cached   print the cached Qt's folder; fails, and
#                                    installs and builds nothing, without one
#
# Qt for MinGW is built once from Debian's own qtbase source (the version of the
# host's Qt tools) into a cache outside the checkout, and again only when its
# recipe (scripts/windows/) changes. The first run takes about an hour on two
# cores; later runs take minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stage=${1:-all}

cache=${QUELMIR_WINDOWS_CACHE:-/var/cache/quelmir-windows}
jobs=${QUELMIR_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$root/scripts/windows/toolchain-mingw64.cmake
recipe=$root/scripts/windows/qt-options.txt

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# What the cross build, the test run and the packing need. The host tools
# come from the project's own build for this machine, whose configuration
# wants what its tests need too.
install_deps() {
    bash scripts/install-deps.sh test
    local packages=(
        g++-mingw-w64-x86-64-posix mingw-w64 wine64 nsis zip
        dpkg-dev xz-utils xvfb xauth ccache
    )
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# The host's Qt tools and the Qt for Windows must be the same release.
host_qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)

qt_key() {
    cat "$toolchain" "$recipe" <(echo "$host_qt_version") | sha256sum | cut -c1-12
}

# Fetches Debian's qtbase source through a deb-src list of this script's own,
# kept in the cache, so the machine's own apt sources stay as they are.
fetch_qt_source() {
    local src=$cache/src
    if [ -d "$src/qtbase" ] && [ -f "$src/qtbase/.version" ] &&
        [ "$(cat "$src/qtbase/.version")" = "$host_qt_version" ]; then
        return
    fi
    echo "== fetching Debian's qtbase $host_qt_version source"
    as_root mkdir -p "$src/apt/lists/partial" "$src/apt/cache/archives/partial"
    local list=$src/apt/sources.list
    # The same archives as the machine's main list, as source.
    as_root tee "$list" >/dev/null <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
    local apt_opts=(
        -o "Dir::Etc::sourcelist=$list" -o Dir::Etc::sourceparts=-
        -o "Dir::State::lists=$src/apt/lists" -o APT::Get::List-Cleanup=0
        -o "Dir::Cache=$src/apt/cache"
    )
    as_root apt-get "${apt_opts[@]}" update
    as_root rm -rf "$src/qtbase"
    (cd "$src" && as_root apt-get "${apt_opts[@]}" source --download-only "qt6-base=$host_qt_version")
    # Debian's patches are applied, as in the host's tools.
    (cd "$src" && as_root dpkg-source -x "qt6-base_${host_qt_version#*:}.dsc" qtbase)
    echo "$host_qt_version" | as_root tee "$src/qtbase/.version" >/dev/null
}

# Configures, builds and installs qtbase for Windows; shows progress while the
# build runs in the background.
build_qt() {
    local key prefix build log
    key=$(qt_key)
    prefix=$cache/qt-${host_qt_version%%+*}-$key
    if [ -f "$prefix/.complete" ]; then
        echo "== Qt for Windows: cached in $prefix"
        QT_WIN=$prefix
        return
    fi
    fetch_qt_source
    build=$cache/build-$key
    log=$cache/qt-build-$key.log
    as_root mkdir -p "$build"
    local defines=()
    while read -r line; do
        line=${line%%#*}
        line=${line// /}
        [ -n "$line" ] && defines+=("-D$line")
    done <"$recipe"
    echo "== building Qt for Windows into $prefix (log: $log)"
    local started=$SECONDS
    {
        cmake -S "$cache/src/qtbase" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR="$(dirname "$(dirname "$(readlink -f /usr/lib/*/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake)")")" \
            -DCMAKE_INSTALL_PREFIX="$prefix" "${defines[@]}" &&
            nice -n 19 cmake --build "$build" -j "$jobs" &&
            cmake --install "$build"
    } >"$log" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 30
        local line
        line=$(grep -aoE '^\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 || true)
        echo "   Qt build: ${line:-configuring} after $(((SECONDS - started) / 60)) min"
    done
    if ! wait "$pid"; then
        tail -n 40 "$log" >&2
        echo "Qt build failed; see $log" >&2
        exit 1
    fi
    date -u +%FT%TZ | as_root tee "$prefix/.complete" >/dev/null
    echo "== Qt for Windows built in $(((SECONDS - started) / 60)) min"
    QT_WIN=$prefix
}

if [ "$stage" = cached ]; then
    prefix=$cache/qt-${host_qt_version%%+*}-$(qt_key)
    [ -n "$host_qt_version" ] && [ -f "$prefix/.complete" ] || exit 1
    echo "$prefix"
    exit 0
fi

install_deps
build_qt
[ "$stage" = qt ] && exit 0

# The host's own build of the project gives the tools that run during the
# cross build (iconpixels).
build_host_tools() {
    echo "== host tools"
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
    fi
    cmake --build build -j "$jobs" --target iconpixels
}

wine_env() {
    export WINEPREFIX=$cache/wineprefix
    export WINEDEBUG=-all
    export WINEARCH=win64
    # No Mono or Gecko: nothing here needs them, and Wine would offer to
    # download them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    local gcc_runtime
    gcc_runtime=$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")
    export WINEPATH="Z:$QT_WIN/bin;Z:$gcc_runtime;Z:/usr/$triple/lib"
    export QT_PLUGIN_PATH="Z:$QT_WIN/plugins"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== preparing Wine's prefix $WINEPREFIX"
        timeout 300 wine wineboot --init
        timeout 120 wineserver -w || true
    fi
}

build_client() {
    echo "== the client and its tests for Windows"
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    export QUELMIR_WINDOWS_QT=$QT_WIN
    local started=$SECONDS
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="$(dirname "$(dirname "$(readlink -f /usr/lib/*/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake)")")" \
        -DQt6_DIR="$QT_WIN/lib/cmake/Qt6" \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
        -DQUELMIR_HOST_ICONPIXELS="$root/build/app/iconpixels" \
        -DQUELMIR_BENCHMARKS=OFF "${launcher[@]}"
    cmake --build build-windows -j "$jobs"
    echo "== built in $((SECONDS - started)) s"
}

run_tests() {
    echo "== the tests under Wine"
    local started=$SECONDS
    local status=0
    find build-windows/tests -name 'tst_*.txt' -delete
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-windows --output-on-failure -j "$jobs" ||
        status=$?
    if [ "$status" -ne 0 ]; then
        # Qt Test's reports, which Wine's pipes do not carry.
        grep -h -B1 -A2 -E '^(FAIL!|XPASS|QFATAL)' $(find build-windows/tests -name 'tst_*.txt') >&2 || true
    fi
    timeout 60 wineserver -k 2>/dev/null || true
    echo "== tests ran in $((SECONDS - started)) s"
    return "$status"
}

# The DLLs a Windows program or library imports that come with it (Qt, the
# MinGW run time), found in the places the build took them from.
dll_closure() {
    local search=("$QT_WIN/bin" "$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
        "/usr/$triple/lib")
    local queue=("$@") seen=() file dll dir
    while ((${#queue[@]})); do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r dll; do
            for dir in "${search[@]}"; do
                if [ -f "$dir/$dll" ] && [[ " ${seen[*]} " != *" $dir/$dll "* ]]; then
                    seen+=("$dir/$dll")
                    queue+=("$dir/$dll")
                fi
            done
        done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
    printf '%s\n' "${seen[@]}"
}

# dist/: the installer and the zip, both from one staged folder.
package() {
    echo "== packing"
    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
    local stage=$root/build-windows/stage/Quelmir
    rm -rf "$root/build-windows/stage"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
    cp build-windows/app/quelmir.exe "$stage/"
    cp "$QT_WIN/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$QT_WIN/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    # Qt's own texts in Russian, as in the Debian package (the file is the same
    # on every system).
    cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
    printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$stage/qt.conf"
    local dll
    while read -r dll; do
        cp "$dll" "$stage/"
    done < <(dll_closure "$stage/quelmir.exe" "$stage/platforms/qwindows.dll" \
        "$stage/styles/qwindowsvistastyle.dll")
    "$triple-strip" --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

    # The uninstaller removes what was installed, file by file.
    (cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g' |
        sed 's|^|    Delete "$INSTDIR\\|; s|$|"|' &&
        find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g' |
        sed 's|^|    RMDir "$INSTDIR\\|; s|$|"|') >"$stage.files.nsh"

    mkdir -p dist
    rm -f dist/quelmir-*-x64.exe dist/quelmir-*-x64-portable.zip
    makensis -V2 -DVERSION="$version" -DSTAGE="$stage" \
        -DICON="$root/build-windows/app/icons/quelmir.ico" \
        -DOUTFILE="$root/dist/quelmir-$version-x64.exe" scripts/windows/installer.nsi
    (cd "$root/build-windows/stage" && zip -qr9 "$root/dist/quelmir-$version-x64-portable.zip" Quelmir)
    ls -l dist/quelmir-"$version"-x64.exe dist/quelmir-"$version"-x64-portable.zip
}

build_host_tools
build_client
wine_env
if [ "$stage" = test ]; then
    run_tests
    exit
fi
run_tests
package
