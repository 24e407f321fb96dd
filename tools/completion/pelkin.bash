# bash completion for pelkin                               -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin.bash`).

# The size and the time are numbers; the options are options only as the
# sole argument.
_pelkin() {
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 && ${COMP_WORDS[1]} == -* ]]; then
        COMPREPLY=($(compgen -W '--help -h --version' -- "${COMP_WORDS[1]}"))
    fi
    return 0
}

complete -F _pelkin pelkin
