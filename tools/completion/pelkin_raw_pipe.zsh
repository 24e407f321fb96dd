#compdef pelkin_raw_pipe
# zsh completion for pelkin_raw_pipe: installed as _pelkin_raw_pipe in a
# folder on $fpath (share/zsh/vendor-completions under /usr,
# share/zsh/site-functions under another prefix), loaded on first use by
# compinit.
#
# --help and --version are options only as the sole argument, --same-work
# only as the first.

_arguments : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '(-h --help --version)--same-work[the same work as pelkin, by code of its own]' \
    '(-h --help --version --same-work)1:message size:' \
    '2:milliseconds to run:' \
    '3:CPU of the reader:'
