# fish completion for pelkin_raw_pipe: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# The size, the time and the reader's CPU are numbers; --help and --version
# are options only as the sole argument, --same-work only as the first.
complete -c pelkin_raw_pipe -f
complete -c pelkin_raw_pipe -n __fish_is_first_arg -s h -l help -d 'show the help and exit'
complete -c pelkin_raw_pipe -n __fish_is_first_arg -l version -d 'print the version and exit'
complete -c pelkin_raw_pipe -n __fish_is_first_arg -l same-work -d 'the same work as pelkin, by code of its own'
