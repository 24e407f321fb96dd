#!/bin/sh
# The way in on a fresh clone: installs the Debian packages a command needs,
# then builds and runs it through the Makefile.
#
#   ./do run [SIZE [TIME]]   build and run one measurement (65536 bytes, 1000 ms);
#                            standard output is the report line alone
#   ./do test                build and run every test
#   ./do sweep [OPTIONS]     the throughput curve, OPTIONS as for tools/pelkin-sweep
#   ./do bench [OPTIONS]     the benchmarks, OPTIONS as for bench/compare
#   ./do bench-latency [OPTIONS]  round trips against perf bench sched pipe,
#                            OPTIONS as for bench/latency_vs_perf
#   ./do package             a Debian package, build/pelkin_*.deb
#
# WERROR=1 and SANITIZE=1 in the environment work as they do for make.
# Packages are installed with apt-get as root, through sudo otherwise; what is
# installed is said on standard error, and all build output goes there too.
set -eu

me=$0
cd "$(dirname "$0")"
script=$(basename "$0")

say() {
    printf '%s: %s\n' "$me" "$*" >&2
}

usage() {
    printf 'usage: %s run [SIZE [TIME]] | test | sweep [OPTIONS] | bench [OPTIONS] | bench-latency [OPTIONS] | package\n' "$me" >&2
    exit 2
}

lists_are_empty() {
    for list in /var/lib/apt/lists/*_Packages*; do
        [ -e "$list" ] && return 1
    done
    return 0
}

apt_install() {
    $as env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >&2
}

# Installs whichever of the given Debian packages are missing.
# shellcheck disable=SC2086 # $missing is a list of names, split on purpose
need() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        # Not Debian: the build itself says what it cannot find.
        return 0
    fi
    missing=
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing="$missing $package"
    done
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" -eq 0 ]; then
        as=
    elif command -v sudo >/dev/null 2>&1; then
        as=sudo
    else
        say "needs the Debian packages$missing; as root, run:"
        say "  apt-get update && apt-get install -y$missing"
        exit 1
    fi
    say "installing$missing${as:+ with sudo}"
    if lists_are_empty; then
        say "the package lists are empty: apt-get update first"
        apt_update
        apt_install $missing || fail_install
    elif ! apt_install $missing; then
        say "apt-get could not install them: updating the package lists and trying again"
        apt_update
        apt_install $missing || fail_install
    fi
}

apt_update() {
    $as apt-get update -q >&2 || {
        say "apt-get update failed"
        exit 1
    }
}

fail_install() {
    say "could not install$missing"
    exit 1
}

[ $# -ge 1 ] || usage
command=$1
shift
if [ "${SANITIZE:-}" = 1 ]; then
    build=${BUILD:-build-sanitize}
else
    build=${BUILD:-build}
fi
case "$command" in
run)
    [ $# -le 2 ] || usage
    need cmake make g++
    case $# in
    0) exec make --no-print-directory run ;;
    1) exec make --no-print-directory run SIZE="$1" ;;
    *) exec make --no-print-directory run SIZE="$1" TIME="$2" ;;
    esac
    ;;
test)
    [ $# -eq 0 ] || usage
    # chromium: the reports are tested in a real browser.
    need cmake make g++ libgtest-dev python3 chromium
    exec make --no-print-directory test
    ;;
sweep)
    need cmake make g++ python3
    make --no-print-directory sweep-programs
    exec tools/pelkin-sweep --pelkin "$build/bin/pelkin" "$@"
    ;;
bench)
    need cmake make g++ python3 libbenchmark-dev
    make --no-print-directory bench-build
    exec bench/compare build-bench/bin "$@"
    ;;
bench-latency)
    need cmake make g++ python3 libbenchmark-dev linux-perf
    make --no-print-directory bench-build
    exec bench/latency_vs_perf build-bench/bin "$@"
    ;;
package)
    [ $# -eq 0 ] || usage
    # dpkg-dev and file work out the library versions it depends on.
    need cmake make g++ dpkg-dev file
    exec make --no-print-directory package
    ;;
-h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$script"
    ;;
*)
    usage
    ;;
esac
