#compdef pelkin-probe
# zsh completion for pelkin-probe: installed as _pelkin-probe in a folder on
# $fpath (share/zsh/vendor-completions under /usr, share/zsh/site-functions
# under another prefix), loaded on first use by compinit.
#
# Whoever adds an option to pelkin-probe adds it here, as in
# pelkin-probe.bash and pelkin-probe.fish; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_probe_completion.py checks
# against --help.

_arguments -S : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '--time[how long each probe runs, in milliseconds]:milliseconds:' \
    '--size[the message size in bytes, as 4096, 64K or 1M]:bytes:' \
    '--serve[a probe for each empty line read from standard input]' \
    '1:CPUs (S\:R or C):'
