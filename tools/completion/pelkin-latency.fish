# fish completion for pelkin-latency: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# Whoever adds an option to pelkin-latency adds it here, as in
# pelkin-latency.bash and pelkin-latency.zsh; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_latency_completion.py checks
# against --help.

# The size and the time are numbers: only the options complete.
complete -c pelkin-latency -f
complete -c pelkin-latency -s h -l help -d 'show the help and exit'
complete -c pelkin-latency -l version -d 'print the version and exit'
complete -c pelkin-latency -l cpus -x -d 'the initiator on CPU S and the echo on R (S:R), or both on C'
complete -c pelkin-latency -l warmup -x -d 'milliseconds of round trips before the counted ones'
complete -c pelkin-latency -l json -r -F -d 'the figures, the histogram and the context as JSON'
complete -c pelkin-latency -l histogram -d 'also a text histogram of the round trips'
complete -c pelkin-latency -l transport -x -d 'what carries the messages each way' \
    -a 'fifo pipe unix tcp vmsplice shm spin futex mq'
