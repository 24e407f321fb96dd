# bash completion for pelkin-probe                         -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin-probe.bash`).
#
# Whoever adds an option to pelkin-probe adds it here;
# tools/tests/test_probe_completion.py checks these lists against --help.

_pelkin_probe_options='--time --size --serve --version --help -h'
# Options whose value is free text, where no completion helps.
_pelkin_probe_value_options='--time --size'

_pelkin_probe() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ " $_pelkin_probe_value_options " == *" $prev "* ]]; then
        return 0
    fi
    # The CPUs are free text too; only the options complete.
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_pelkin_probe_options" -- "$cur"))
    fi
    return 0
}

complete -F _pelkin_probe pelkin-probe
