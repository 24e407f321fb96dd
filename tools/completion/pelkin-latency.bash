# bash completion for pelkin-latency                       -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin-latency.bash`).
#
# Whoever adds an option to pelkin-latency adds it here;
# tools/tests/test_latency_completion.py checks these lists against --help.

_pelkin_latency_options='--cpus --warmup --json --histogram --transport --version --help -h'
# Options whose value is free text, where no completion helps.
_pelkin_latency_text_options='--cpus --warmup'
# --transport takes one of these.
_pelkin_latency_transports='fifo pipe unix tcp vmsplice shm spin futex mq'

_pelkin_latency_add() {
    local line
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done
}

_pelkin_latency() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ " $_pelkin_latency_text_options " == *" $prev "* ]]; then
        return 0
    fi
    case $prev in
    --json)
        compopt -o filenames 2>/dev/null
        _pelkin_latency_add < <(compgen -f -- "$cur")
        return 0
        ;;
    --transport)
        _pelkin_latency_add < <(compgen -W "$_pelkin_latency_transports" -- "$cur")
        return 0
        ;;
    esac
    # The size and the time are numbers: only the options complete.
    if [[ $cur == -* ]]; then
        _pelkin_latency_add < <(compgen -W "$_pelkin_latency_options" -- "$cur")
    fi
    return 0
}

complete -F _pelkin_latency pelkin-latency
