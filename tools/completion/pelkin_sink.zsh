#compdef pelkin_sink
# zsh completion for pelkin_sink: installed as _pelkin_sink in a folder on
# $fpath (share/zsh/vendor-completions under /usr, share/zsh/site-functions
# under another prefix), loaded on first use by compinit.
#
# The options are options only as the sole argument.

_arguments : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '(-h --help --version)1:named pipe:_files' \
    '2:message size:'
