# fish completion for pelkin-sweep: installed in share/fish/vendor_completions.d/,
# loaded by fish on first use.
#
# Whoever adds an option or a subcommand to pelkin-sweep adds it here, as in
# pelkin-sweep.bash and pelkin-sweep.zsh; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_completion.py checks against
# --help.

# Whether the command line is in the given subcommand ('' for none): the
# subcommand is the first word or there is none.
function __pelkin_sweep_in -a wanted
    set -l words (commandline -opc)
    set -l subcommand ''
    if set -q words[2]; and contains -- $words[2] compare plot system report show history
        set subcommand $words[2]
    end
    test "$subcommand" = "$wanted"
end

function __pelkin_sweep_first
    test (count (commandline -opc)) -eq 1
end

# The files ending in one of the given suffixes, and the folders to look in.
function __pelkin_sweep_files
    for name in (complete -C "__fish_command_without_completions "(commandline -ct))
        if string match -q -- '*/' $name
            echo $name
            continue
        end
        for suffix in $argv
            string match -q -- "*$suffix" $name; and echo $name
        end
    end
end

complete -c pelkin-sweep -f
complete -c pelkin-sweep -n __pelkin_sweep_first -a compare -d 'compare saved sweeps'
complete -c pelkin-sweep -n __pelkin_sweep_first -a plot -d 'draw saved sweeps'
complete -c pelkin-sweep -n __pelkin_sweep_first -a report -d 'one HTML report of saved sweeps'
complete -c pelkin-sweep -n __pelkin_sweep_first -a show -d 'print a saved sweep again'
complete -c pelkin-sweep -n __pelkin_sweep_first -a system -d "the machine's fingerprint and what makes figures move"
complete -c pelkin-sweep -n __pelkin_sweep_first -a history -d 'the store of sweeps'
complete -c pelkin-sweep -s h -l help -d 'show the help and exit'

set -l sweep '__pelkin_sweep_in ""'
complete -c pelkin-sweep -n $sweep -l sizes -x -d 'message sizes, comma-separated'
complete -c pelkin-sweep -n $sweep -l placement -x -d 'where the two ends run' \
    -a '(__fish_complete_list , "string split \" \" same-cpu smt same-llc cross-llc cross-node none all")'
complete -c pelkin-sweep -n $sweep -l pin -x -d 'CPUs both ends share'
complete -c pelkin-sweep -n $sweep -l time -x -d 'one run, in milliseconds'
complete -c pelkin-sweep -n $sweep -l repeat -x -d 'rounds, each running every cell once'
complete -c pelkin-sweep -n $sweep -l seed -x -d 'seed for the order of the cells'
complete -c pelkin-sweep -n $sweep -l warmup-runs -x -d 'uncounted warm-up runs of each cell'
complete -c pelkin-sweep -n $sweep -l no-warmup -d 'no warm-up run'
complete -c pelkin-sweep -n $sweep -l json -r -F -d 'also write the sweep as JSON'
complete -c pelkin-sweep -n $sweep -l format -x -d 'what standard output holds' -a 'auto table tsv csv markdown'
complete -c pelkin-sweep -n $sweep -l quiet -d 'the table alone: no context, progress or summary of the warnings'
complete -c pelkin-sweep -n $sweep -l export-csv -r -F -d 'also write the table as CSV'
complete -c pelkin-sweep -n $sweep -l export-markdown -r -F -d 'also write the table as Markdown'
complete -c pelkin-sweep -n $sweep -l label -x -d 'a name for this sweep'
complete -c pelkin-sweep -n $sweep -l plot -x -d 'also draw the curve' \
    -a '(__pelkin_sweep_files .svg .png)'
complete -c pelkin-sweep -n $sweep -l report -r -F -d 'also write the HTML report'
complete -c pelkin-sweep -n $sweep -l history -r -F -d 'also add the finished sweep to this store'
complete -c pelkin-sweep -n $sweep -l pelkin -r -F -d 'a pelkin program to measure'
complete -c pelkin-sweep -n $sweep -l reference -d 'run the raw pipe beside every run'
complete -c pelkin-sweep -n $sweep -l no-reference -d 'run no reference'
complete -c pelkin-sweep -n $sweep -l probe-time -x -d "probe the link between each run's CPUs for this long"
complete -c pelkin-sweep -n $sweep -l no-probe -d 'no probe of the link'
complete -c pelkin-sweep -n $sweep -l state -x -d 'hold the sweep to one state of the link' -a 'fast slow'
complete -c pelkin-sweep -n $sweep -l pipe-size -x -d "the pipe's capacities, comma-separated"
complete -c pelkin-sweep -n $sweep -l pairs -x -d 'pelkin runs at once, comma-separated'
complete -c pelkin-sweep -n $sweep -l transport -x -d 'carry the stream through these' \
    -a '(__fish_complete_list , "string split \" \" fifo pipe unix tcp vmsplice shm spin futex mq all")'
complete -c pelkin-sweep -n $sweep -l metric -x -d 'what a run measures' -a 'throughput latency'
complete -c pelkin-sweep -n $sweep -l verbose -d "every cell's warnings in full"
complete -c pelkin-sweep -n $sweep -l no-wait -d 'fail at once where the CPUs are busy'
complete -c pelkin-sweep -n $sweep -l timeout -x -d 'give up on a run after this long'
complete -c pelkin-sweep -n $sweep -l version -d 'print the version and exit'

# The subcommands that read saved sweeps take them as arguments.
for subcommand in compare plot report show
    complete -c pelkin-sweep -n "__pelkin_sweep_in $subcommand" -a '(__pelkin_sweep_files .json)'
end

complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l json -r -F -d 'write the comparison as JSON'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l format -x -d 'what standard output holds' -a 'auto table tsv csv markdown json'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l stat -x -d 'the figure compared' -a 'ratio peak median'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l alpha -x -d 'the p-value below which a change counts'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l ignore-state -d 'call a change by its test alone where the state differed'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l across-machines -d 'compare files of different machines'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l fail-on-slower -x -d 'exit 3 where a cell is slower by more than PCT percent'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l fail-on-costlier -x -d 'exit 3 where a cell costs more CPU per GiB by more than PCT percent'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l against-history -r -F -d 'gate each cell against the stored sweeps'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l baseline-label -x -d 'the most recent stored sweep of this label instead'
complete -c pelkin-sweep -n '__pelkin_sweep_in compare' -l since -x -d 'the first stored sweep that ran on DATE or later instead'

complete -c pelkin-sweep -n '__pelkin_sweep_in plot' -s o -l output -x -d 'the picture to write' \
    -a '(__pelkin_sweep_files .svg .png)'
complete -c pelkin-sweep -n '__pelkin_sweep_in plot' -l log-y -d 'a logarithmic throughput axis'
complete -c pelkin-sweep -n '__pelkin_sweep_in plot' -l linear-y -d 'a linear throughput axis from 0'

complete -c pelkin-sweep -n '__pelkin_sweep_in report' -s o -l output -r -F -d 'the report to write'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l fail-on-slower -x -d 'exit 3 where a cell is slower by more than PCT percent'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l fail-on-costlier -x -d 'exit 3 where a cell costs more CPU per GiB by more than PCT percent'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l across-machines -d 'gate files of different machines'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l history -r -F -d "a history's trend, in place of files"
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l size -x -d 'one message size'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l placement -x -d "a placement's name or its CPUs"
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l transport -x -d "pelkin-transport's transport"
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l machine -x -d "one machine's sweeps"
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l since -x -d 'sweeps that ran on DATE or later'
complete -c pelkin-sweep -n '__pelkin_sweep_in report' -l metric -x -d "the sweeps' metric" -a 'throughput latency'

complete -c pelkin-sweep -n '__pelkin_sweep_in show' -l runs -d 'every run, in the order run'
complete -c pelkin-sweep -n '__pelkin_sweep_in show' -l format -x -d 'what standard output holds' -a 'auto table tsv csv markdown json'
complete -c pelkin-sweep -n '__pelkin_sweep_in show' -l verbose -d "every cell's warnings in full"

complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l json -r -F -d 'also write it all as JSON'
complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l sample -x -d "how long to watch the CPUs' steal and busy time"
complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l root -x -d 'read DIR/proc and DIR/sys in place of /proc and /sys' \
    -a '(__fish_complete_directories)'
complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l links -d 'also probe the link between every pair of CPUs'
complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l probe-time -x -d 'with --links: how long each probe runs, in ms'
complete -c pelkin-sweep -n '__pelkin_sweep_in system' -l pelkin -r -F -d 'with --links: the pelkin beside which pelkin-probe is'

# history's commands, the second word: each with its options, and add with
# the sweeps to add.
function __pelkin_sweep_history -a wanted
    set -l words (commandline -opc)
    __pelkin_sweep_in history; or return 1
    if test -z "$wanted"
        test (count $words) -eq 2
    else
        set -q words[3]; and test "$words[3]" = "$wanted"
    end
end

complete -c pelkin-sweep -n '__pelkin_sweep_history ""' -a add -d 'add saved sweeps to the store'
complete -c pelkin-sweep -n '__pelkin_sweep_history ""' -a list -d "the store's sweeps"
complete -c pelkin-sweep -n '__pelkin_sweep_history ""' -a show -d "one cell's runs across the stored sweeps"
complete -c pelkin-sweep -n '__pelkin_sweep_history ""' -a export -d 'write stored sweeps out as files'
complete -c pelkin-sweep -n '__pelkin_sweep_history add' -a '(__pelkin_sweep_files .json)'
for command in add list show export
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l history -r -F -d 'the store'
end
for command in list export
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l machine -x -d 'sweeps of this machine only'
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l kernel -x -d 'sweeps of this kernel only'
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l pelkin-version -x -d 'sweeps of this pelkin only'
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l label -x -d 'sweeps of this label only'
end
for command in list show export
    complete -c pelkin-sweep -n "__pelkin_sweep_history $command" -l since -x -d 'sweeps that ran on DATE or later'
end
complete -c pelkin-sweep -n '__pelkin_sweep_history show' -l placement -x -d "a placement's name or its CPUs"
complete -c pelkin-sweep -n '__pelkin_sweep_history show' -l transport -x -d "pelkin-transport's transport"
complete -c pelkin-sweep -n '__pelkin_sweep_history show' -l machine -x -d "one machine's sweeps"
complete -c pelkin-sweep -n '__pelkin_sweep_history show' -l metric -x -d "the sweeps' metric" -a 'throughput latency'
complete -c pelkin-sweep -n '__pelkin_sweep_history export' -s o -l output -x -d 'the folder to write them into' \
    -a '(__fish_complete_directories)'
