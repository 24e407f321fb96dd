#compdef pelkin-latency
# zsh completion for pelkin-latency: installed as _pelkin-latency in a folder
# on $fpath (share/zsh/vendor-completions under /usr, share/zsh/site-functions
# under another prefix), loaded on first use by compinit.
#
# Whoever adds an option to pelkin-latency adds it here, as in
# pelkin-latency.bash and pelkin-latency.fish; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_latency_completion.py checks
# against --help.

_arguments -S : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '--cpus[the initiator on CPU S and the echo on R (S:R), or both on C]:CPUs:' \
    '--warmup[milliseconds of round trips before the counted ones]:milliseconds:' \
    '--json[the figures, the histogram and the context as JSON]:JSON file:_files' \
    '--histogram[also a text histogram of the round trips]' \
    '--transport[what carries the messages each way]:transport:(fifo pipe unix tcp vmsplice shm spin futex mq)' \
    '1:message size:' \
    '2:milliseconds to run:'
