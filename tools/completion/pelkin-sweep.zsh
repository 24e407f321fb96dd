#compdef pelkin-sweep
# zsh completion for pelkin-sweep: installed as _pelkin-sweep in a folder on
# $fpath (share/zsh/vendor-completions under /usr, share/zsh/site-functions
# under another prefix), loaded on first use by compinit.
#
# Whoever adds an option or a subcommand to pelkin-sweep adds it here, as in
# pelkin-sweep.bash and pelkin-sweep.fish; tools/tests/test_shell_completion.py
# checks these against bash's lists, which test_completion.py checks against
# --help.

local -a help=('(- *)'{-h,--help}'[show the help and exit]')
local sweeps='*:sweep:_files -g "*.json(-.)"'
local formats='--format[what standard output holds]:format:(auto table tsv csv markdown json)'

# The subcommand is the first word or there is none: `pelkin-sweep --time 5
# compare` is not the comparison.
if (( CURRENT > 2 )) && [[ $words[2] == (compare|plot|system|report|show|history) ]]; then
    local subcommand=$words[2]
    shift words
    (( CURRENT-- ))
    case $subcommand in
    compare)
        _arguments -S : $help $sweeps $formats \
            '--json[write the comparison as JSON]:JSON file:_files' \
            '--stat[the figure compared]:statistic:(ratio peak median)' \
            '--alpha[the p-value below which a change counts]:p-value:' \
            '--ignore-state[call a change by its test alone where the state differed]' \
            '--across-machines[compare files of different machines]' \
            '--fail-on-slower[exit 3 where a cell is slower by more than PCT percent]:percent:' \
            '--fail-on-costlier[exit 3 where a cell costs more CPU per GiB by more than PCT percent]:percent:' \
            '--against-history[gate each cell against the stored sweeps]:store:_files' \
            '--baseline-label[the most recent stored sweep of this label instead]:label:' \
            '--since[the first stored sweep that ran on DATE or later instead]:date:'
        ;;
    history)
        if (( CURRENT == 2 )); then
            local -a commands=(
                'add:add saved sweeps to the store'
                "list:the store's sweeps"
                "show:one cell's runs across the stored sweeps"
                'export:write stored sweeps out as files'
            )
            _describe 'history command' commands
            return
        fi
        local command=$words[2]
        shift words
        (( CURRENT-- ))
        local -a store=('--history[the store]:store:_files')
        local -a filters=(
            '--machine[sweeps of this machine only]:digest:'
            '--kernel[sweeps of this kernel only]:release:'
            '--pelkin-version[sweeps of this pelkin only]:version:'
            '--label[sweeps of this label only]:label:'
            '--since[sweeps that ran on DATE or later]:date:'
        )
        case $command in
        add) _arguments -S : $help $store $sweeps ;;
        list) _arguments -S : $help $store $filters ;;
        show)
            _arguments -S : $help $store \
                "--placement[a placement's name or its CPUs]:placement:" \
                "--transport[pelkin-transport's transport]:transport:" \
                "--machine[one machine's sweeps]:digest:" \
                "--metric[the sweeps' metric]:metric:(throughput latency)" \
                '--since[sweeps that ran on DATE or later]:date:'
            ;;
        export)
            _arguments -S : $help $store $filters \
                '(-o --output)'{-o,--output}'[the folder to write them into]:folder:_files -/'
            ;;
        esac
        ;;
    plot)
        _arguments -S : $help $sweeps \
            '(-o --output)'{-o,--output}'[the picture to write]:picture:_files -g "*.(svg|png)(-.)"' \
            '(--linear-y)--log-y[a logarithmic throughput axis]' \
            '(--log-y)--linear-y[a linear throughput axis from 0]'
        ;;
    report)
        _arguments -S : $help $sweeps \
            '(-o --output)'{-o,--output}'[the report to write]:report:_files' \
            '--fail-on-slower[exit 3 where a cell is slower by more than PCT percent]:percent:' \
            '--fail-on-costlier[exit 3 where a cell costs more CPU per GiB by more than PCT percent]:percent:' \
            '--across-machines[gate files of different machines]' \
            "--history[a history's trend, in place of files]:store:_files" \
            '--size[one message size]:size: ' \
            "--placement[a placement's name or its CPUs]:placement: " \
            "--transport[pelkin-transport's transport]:transport: " \
            "--machine[one machine's sweeps]:digest: " \
            '--since[sweeps that ran on DATE or later]:date: ' \
            "--metric[the sweeps' metric]:metric:(throughput latency)"
        ;;
    show)
        _arguments -S : $help $sweeps $formats \
            '--runs[every run, in the order run]' \
            "--verbose[every cell's warnings in full]"
        ;;
    system)
        _arguments -S : $help \
            '--json[also write it all as JSON]:JSON file:_files' \
            "--sample[how long to watch the CPUs' steal and busy time]:seconds:" \
            '--root[read DIR/proc and DIR/sys in place of /proc and /sys]:folder:_files -/' \
            '--links[also probe the link between every pair of CPUs]' \
            '--probe-time[with --links: how long each probe runs]:milliseconds:' \
            '--pelkin[with --links: the pelkin beside which pelkin-probe is]:pelkin:_files'
        ;;
    esac
    return
fi

if (( CURRENT == 2 )) && [[ $PREFIX != -* ]]; then
    local -a subcommands=(
        'compare:compare saved sweeps'
        'plot:draw saved sweeps'
        'report:one HTML report of saved sweeps'
        'show:print a saved sweep again'
        "system:the machine's fingerprint and what makes figures move"
        'history:the store of sweeps'
    )
    _describe subcommand subcommands
    return
fi

_arguments -S : $help \
    '--sizes[message sizes, comma-separated]:sizes:' \
    '--placement[where the two ends run]:placements:_sequence compadd - same-cpu smt same-llc cross-llc cross-node none all' \
    '--pin[CPUs both ends share]:CPU list:' \
    '--time[one run, in milliseconds]:milliseconds:' \
    '--repeat[rounds, each running every cell once]:rounds:' \
    '--seed[seed for the order of the cells]:seed:' \
    '(--no-warmup)--warmup-runs[uncounted warm-up runs of each cell]:runs:' \
    '(--warmup-runs)--no-warmup[no warm-up run]' \
    '--json[also write the sweep as JSON]:JSON file:_files' \
    '--format[what standard output holds]:format:(auto table tsv csv markdown)' \
    '--quiet[the table alone: no context, progress or summary of the warnings]' \
    '--export-csv[also write the table as CSV]:CSV file:_files' \
    '--export-markdown[also write the table as Markdown]:Markdown file:_files' \
    '--label[a name for this sweep]:label:' \
    '--plot[also draw the curve]:picture:_files -g "*.(svg|png)(-.)"' \
    '--report[also write the HTML report]:report:_files' \
    '--history[also add the finished sweep to this store]:store:_files' \
    '*--pelkin[a pelkin program to measure]:pelkin:_files' \
    '(--no-reference)--reference[run the raw pipe beside every run]' \
    '(--reference)--no-reference[run no reference]' \
    "(--no-probe)--probe-time[probe the link between each run's CPUs for this long]:milliseconds:" \
    '(--probe-time --state)--no-probe[no probe of the link]' \
    '(--no-probe)--state[hold the sweep to one state of the link]:state:(fast slow)' \
    "--pipe-size[the pipe's capacities, comma-separated]:sizes:" \
    '--pairs[pelkin runs at once, comma-separated]:counts:' \
    '--transport[carry the stream through these]:transports:_sequence compadd - fifo pipe unix tcp vmsplice shm spin futex mq all' \
    '--metric[what a run measures]:metric:(throughput latency)' \
    "--verbose[every cell's warnings in full]" \
    '--no-wait[fail at once where the CPUs are busy]' \
    '--timeout[give up on a run after this long]:seconds:' \
    '--version[print the version and exit]'
