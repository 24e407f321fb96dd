# fish completion for pelkin: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# The size and the time are numbers; the options are options only as the
# sole argument.
complete -c pelkin -f
complete -c pelkin -n __fish_is_first_arg -s h -l help -d 'show the help and exit'
complete -c pelkin -n __fish_is_first_arg -l version -d 'print the version and exit'
