# fish completion for pelkin-probe: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# Whoever adds an option to pelkin-probe adds it here, as in
# pelkin-probe.bash and pelkin-probe.zsh; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_probe_completion.py checks
# against --help.

# The CPUs are free text: only the options complete.
complete -c pelkin-probe -f
complete -c pelkin-probe -s h -l help -d 'show the help and exit'
complete -c pelkin-probe -l version -d 'print the version and exit'
complete -c pelkin-probe -l time -x -d 'how long each probe runs, in milliseconds'
complete -c pelkin-probe -l size -x -d 'the message size in bytes, as 4096, 64K or 1M'
complete -c pelkin-probe -l serve -d 'a probe for each empty line read from standard input'
