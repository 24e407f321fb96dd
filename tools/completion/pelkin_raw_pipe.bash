# bash completion for pelkin_raw_pipe                      -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin_raw_pipe.bash`).

# The size, the time and the reader's CPU are numbers; --help and --version
# are options only as the sole argument, --same-work only as the first.
_pelkin_raw_pipe() {
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 && ${COMP_WORDS[1]} == -* ]]; then
        COMPREPLY=($(compgen -W '--help -h --version --same-work' -- "${COMP_WORDS[1]}"))
    fi
    return 0
}

complete -F _pelkin_raw_pipe pelkin_raw_pipe
