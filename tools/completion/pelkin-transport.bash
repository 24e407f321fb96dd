# bash completion for pelkin-transport                     -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin-transport.bash`).
#
# Whoever adds an option or a transport to pelkin-transport adds it here;
# tools/tests/test_transport_completion.py checks these lists against --help.

_pelkin_transport_options='--cpus --pipe-size --version --help -h'
# Options whose value is free text, where no completion helps.
_pelkin_transport_value_options='--cpus --pipe-size'
_pelkin_transport_transports='fifo pipe unix tcp vmsplice shm spin futex mq'

_pelkin_transport() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local i word positionals=0
    COMPREPLY=()
    if [[ " $_pelkin_transport_value_options " == *" $prev "* ]]; then
        return 0
    fi
    # The arguments before the cursor that are not options or their values.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " $_pelkin_transport_value_options " == *" $word "* ]]; then
            ((i++))
        elif [[ $word != -* ]]; then
            ((positionals++))
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_pelkin_transport_options" -- "$cur"))
    elif [[ $positionals -eq 0 ]]; then
        COMPREPLY=($(compgen -W "$_pelkin_transport_transports" -- "$cur"))
    fi
    return 0
}

complete -F _pelkin_transport pelkin-transport
