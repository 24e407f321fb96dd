# fish completion for pelkin_sink: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# The named pipe first, then the size; the options are options only as the
# sole argument.
complete -c pelkin_sink -n 'not __fish_is_first_arg' -f
complete -c pelkin_sink -n __fish_is_first_arg -s h -l help -d 'show the help and exit'
complete -c pelkin_sink -n __fish_is_first_arg -l version -d 'print the version and exit'
