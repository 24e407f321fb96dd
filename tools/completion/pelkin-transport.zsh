#compdef pelkin-transport
# zsh completion for pelkin-transport: installed as _pelkin-transport in a
# folder on $fpath (share/zsh/vendor-completions under /usr,
# share/zsh/site-functions under another prefix), loaded on first use by
# compinit.
#
# Whoever adds an option or a transport to pelkin-transport adds it here, as
# in pelkin-transport.bash and pelkin-transport.fish;
# tools/tests/test_shell_completion.py checks these against bash's lists,
# which test_transport_completion.py checks against --help.

local -a transports=(
    'fifo:a named pipe'
    'pipe:pipe(2)'
    'unix:a socketpair'
    'tcp:over 127.0.0.1'
    'vmsplice:pages given to a pipe'
    'shm:a ring in shared memory'
    'spin:that ring, its ends spinning'
    'futex:that ring, its ends spinning a little, then sleeping'
    'mq:a POSIX message queue'
)
_arguments -S : \
    '(- *)'{-h,--help}'[show the help and exit]' \
    '(- *)--version[print the version and exit]' \
    '--cpus[the sender on CPU S and the receiver on R (S:R), or both on C]:CPUs:' \
    "--pipe-size[the transport's buffer]:bytes:" \
    '1:transport:(( ${transports[@]/:/\\:} ))' \
    '2:message size:' \
    '3:milliseconds to run:'
