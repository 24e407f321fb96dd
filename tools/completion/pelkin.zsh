#compdef pelkin
# zsh completion for pelkin: installed as _pelkin in a folder on $fpath
# (share/zsh/vendor-completions under /usr, share/zsh/site-functions under
# another prefix), loaded on first use by compinit.
#
# The options are options only as the sole argument.

_arguments : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '(-h --help --version)1:message size:' \
    '2:milliseconds to run:'
