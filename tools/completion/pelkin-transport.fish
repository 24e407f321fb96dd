# fish completion for pelkin-transport: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# Whoever adds an option or a transport to pelkin-transport adds it here, as
# in pelkin-transport.bash and pelkin-transport.zsh;
# tools/tests/test_shell_completion.py checks these against bash's lists,
# which test_transport_completion.py checks against --help.

# Whether no transport is named yet: the first argument that is neither an
# option nor an option's value.
function __pelkin_transport_none_yet
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --cpus --pipe-size
                set -e words[1]
            case '-*'
            case '*'
                return 1
        end
        set -e words[1]
    end
end

complete -c pelkin-transport -f
complete -c pelkin-transport -s h -l help -d 'show the help and exit'
complete -c pelkin-transport -l version -d 'print the version and exit'
complete -c pelkin-transport -l cpus -x -d 'the sender on CPU S and the receiver on R (S:R), or both on C'
complete -c pelkin-transport -l pipe-size -x -d "the transport's buffer"
complete -c pelkin-transport -n __pelkin_transport_none_yet -a fifo -d 'a named pipe'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a pipe -d 'pipe(2)'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a unix -d 'a socketpair'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a tcp -d 'over 127.0.0.1'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a vmsplice -d 'pages given to a pipe'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a shm -d 'a ring in shared memory'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a spin -d 'that ring, its ends spinning'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a futex -d 'that ring, its ends spinning a little, then sleeping'
complete -c pelkin-transport -n __pelkin_transport_none_yet -a mq -d 'a POSIX message queue'
