# bash completion for pelkin_sink                          -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin_sink.bash`).

# The named pipe first, then the size; the options are options only as the
# sole argument.
_pelkin_sink() {
    local cur=${COMP_WORDS[COMP_CWORD]} line
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] || return 0
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help -h --version' -- "$cur"))
    else
        compopt -o filenames 2>/dev/null
        while IFS= read -r line; do
            COMPREPLY+=("$line")
        done < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -F _pelkin_sink pelkin_sink
