#!/bin/sh
# The way in on a fresh clone: installs the Debian packages a command needs,
# then builds and runs it through the Makefile.
#
#   ./do run [SIZE [TIME]]   build and run one measurement (65536 bytes, 1000 ms;
#                            SIZE as 4096, 4K or 4KiB); standard output is the
#                            report line alone
#   ./do test                build and run every test
#   ./do sweep [OPTIONS]     the throughput curve, OPTIONS as for tools/pelkin-sweep
#   ./do bench [OPTIONS]     the benchmarks, OPTIONS as for bench/compare
#   ./do bench-latency [OPTIONS]  round trips against perf bench sched pipe,
#                            OPTIONS as for bench/latency_vs_perf
#   ./do bench-transports [OPTIONS]  every transport beside pelkin and its own
#                            reference, OPTIONS as for bench/transports
#   ./do package             a Debian package, build/pelkin_*.deb
#
# WERROR=1 and SANITIZE=1 in the environment work as they do for make.
# Packages are installed with apt-get as root, through sudo otherwise; what is
# installed is said on standard error. The build's output, on standard error
# too, is held back: shown whole when the build fails, else only what it says
# beyond its progress (warnings) and a line naming what was built, if anything.
#
# Paths given to a command (--json, --plot, --pelkin, --baseline, ...) name
# files from where you stand: ./do stays there, and names the repository's
# own files by their full path.
set -eu

me=$0
repo=$(cd "$(dirname "$0")" && pwd)
script=$repo/$(basename "$0")

say() {
    printf '%s: %s\n' "$me" "$*" >&2
}

usage() {
    printf 'usage: %s run [SIZE [TIME]] | test | sweep [OPTIONS] | bench [OPTIONS] | bench-latency [OPTIONS] | bench-transports [OPTIONS] | package\n' "$me" >&2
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

# make in the repository, from wherever ./do was called.
in_repo_make() {
    make --no-print-directory -C "$repo" "$@"
}

# A path that make takes from the repository, as the caller can use it.
from_repo() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$repo/$1" ;;
    esac
}

# Builds the make target $1, its output held back (see the top).
quiet_build() {
    log=$(mktemp "${TMPDIR:-/tmp}/pelkin-do.XXXXXX")
    trap 'rm -f "$log"' EXIT
    trap 'rm -f "$log"; exit 130' INT
    trap 'rm -f "$log"; exit 143' TERM
    status=0
    in_repo_make "$1" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        say "the build failed (make $1, status $status)"
        exit 1
    fi
    grep -v -E '^(-- |\[ *[0-9]+%\] |Consolidate compiler generated dependencies)' "$log" >&2 || true
    built=$(sed -n 's/^\[ *[0-9]*%\] Linking CXX executable \(.*\)$/\1/p' "$log" | tr '\n' ' ')
    [ -z "$built" ] || say "built ${built% }"
    rm -f "$log"
    trap - EXIT INT TERM
}

# The message size in the one syntax of the other programs (4096, 4K, 4k,
# 4KiB, 1M, 1MiB), printed as the decimal pelkin takes: pelkin's own reading
# takes "4K" as 4 and "foo" as 0. Fails on anything else, or past 32 bits.
decimal_size() {
    digits=$1 factor=1
    case $digits in
    *[kK]iB | *[kK]) factor=1024 ;;
    *[mM]iB | *[mM]) factor=1048576 ;;
    esac
    if [ "$factor" -ne 1 ]; then
        digits=${digits%iB}
        digits=${digits%?}
    fi
    case $digits in
    '' | *[!0-9]*) return 1 ;;
    esac
    # No octal for a leading 0, and no overflow of the shell's arithmetic.
    while [ "${#digits}" -gt 1 ] && [ "${digits#0}" != "$digits" ]; do
        digits=${digits#0}
    done
    [ "${#digits}" -le 10 ] || return 1
    bytes=$((digits * factor))
    [ "$bytes" -le 4294967295 ] || return 1
    printf '%s\n' "$bytes"
}

# Milliseconds as the programs take them: digits with an optional fraction.
is_milliseconds() {
    case $1 in
    '' | .* | *. | *[!0-9.]* | *.*.*) return 1 ;;
    esac
}

# Whether the options ask for a command's help (before any `--`, as its
# parser reads them), which needs nothing built.
asks_for_help() {
    for word in "$@"; do
        case $word in
        --) return 1 ;;
        -h | --help) return 0 ;;
        esac
    done
    return 1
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
    if [ $# -ge 1 ]; then
        size=$(decimal_size "$1") || {
            say "not a message size (a whole number of bytes up to 4294967295, as 4096, 4K, 4k, 4KiB or 1M): \"$1\""
            usage
        }
        if [ $# -eq 2 ] && ! is_milliseconds "$2"; then
            say "not a time to run in milliseconds (a plain number): \"$2\""
            usage
        fi
    fi
    need cmake make g++
    quiet_build programs
    case $# in
    0) exec make --no-print-directory -C "$repo" measure ;;
    1) exec make --no-print-directory -C "$repo" measure SIZE="$size" ;;
    *) exec make --no-print-directory -C "$repo" measure SIZE="$size" TIME="$2" ;;
    esac
    ;;
test)
    [ $# -eq 0 ] || usage
    # chromium: the reports are tested in a real browser; chromium-sandbox:
    # its sandbox where user namespaces are not to be had (a container, a
    # chroot) and the tests are not root; gnuplot-nox: the plots are drawn
    # by the real gnuplot (the tests that need these skip without them);
    # postgresql and python3-psycopg: the history is tested on a PostgreSQL
    # server the tests start of their own; zsh and fish: the completions are
    # asked of the real shells.
    need cmake make g++ libgtest-dev python3 chromium chromium-sandbox gnuplot-nox postgresql python3-psycopg zsh fish
    quiet_build test-build
    exec make --no-print-directory -C "$repo" run-tests
    ;;
sweep)
    need python3
    if ! asks_for_help "$@"; then
        need cmake make g++
        quiet_build sweep-programs
    fi
    exec "$repo/tools/pelkin-sweep" --pelkin "$(from_repo "$build")/bin/pelkin" "$@"
    ;;
bench)
    need python3
    if ! asks_for_help "$@"; then
        need cmake make g++ libbenchmark-dev
        quiet_build bench-build
    fi
    exec "$repo/bench/compare" "$repo/build-bench/bin" "$@"
    ;;
bench-latency)
    need python3
    if ! asks_for_help "$@"; then
        need cmake make g++ libbenchmark-dev linux-perf
        quiet_build bench-build
    fi
    exec "$repo/bench/latency_vs_perf" "$repo/build-bench/bin" "$@"
    ;;
bench-transports)
    need python3
    if ! asks_for_help "$@"; then
        need cmake make g++ libbenchmark-dev
        quiet_build bench-build
    fi
    exec "$repo/bench/transports" "$repo/build-bench/bin" "$@"
    ;;
package)
    [ $# -eq 0 ] || usage
    # dpkg-dev and file work out the library versions it depends on.
    need cmake make g++ dpkg-dev file
    exec make --no-print-directory -C "$repo" package
    ;;
-h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$script"
    ;;
*)
    usage
    ;;
esac
