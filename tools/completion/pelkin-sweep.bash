# bash completion for pelkin-sweep                         -*- shell-script -*-
#
# Needs nothing but bash: installed in share/bash-completion/completions/ it
# is loaded on first use by the bash-completion package, and anywhere it can
# be sourced by hand (`. pelkin-sweep.bash`).
#
# Whoever adds an option or a subcommand to pelkin-sweep adds it to these
# lists; tools/tests/test_completion.py checks them against --help.

# The sweep's options, then those of its subcommands.
_pelkin_sweep_options='--sizes --placement --pin --time --repeat --seed --warmup-runs --no-warmup
    --format --quiet --export-csv --export-markdown --json --label --plot --report --history --pelkin --reference --no-reference --probe-time
    --no-probe --state --pipe-size --pairs --transport --metric --verbose --no-wait --timeout
    --version --help -h'
_pelkin_sweep_compare_options='--json --format --stat --alpha --ignore-state --across-machines
    --fail-on-slower --fail-on-costlier --against-history --baseline-label --since --help -h'
_pelkin_sweep_plot_options='-o --output --log-y --linear-y --help -h'
_pelkin_sweep_system_options='--json --sample --root --links --probe-time --pelkin --help -h'
_pelkin_sweep_report_options='-o --output --fail-on-slower --fail-on-costlier --across-machines
    --history --size --placement --transport --machine --since --metric --help -h'
_pelkin_sweep_show_options='--runs --verbose --format --help -h'
_pelkin_sweep_subcommands='compare plot system report show history'
# history's own commands, and the options of each.
_pelkin_sweep_history_commands='add list show export'
_pelkin_sweep_history_add_options='--history --help -h'
_pelkin_sweep_history_list_options='--machine --kernel --pelkin-version --label --since
    --history --help -h'
_pelkin_sweep_history_show_options='--placement --transport --machine --metric --since
    --history --help -h'
_pelkin_sweep_history_export_options='-o --output --machine --kernel --pelkin-version --label
    --since --history --help -h'
# Options whose value is a file (any file, or one of the given suffixes).
# Of them, those that take a picture (.svg or .png): the sweep's --plot, and
# plot's -o.
_pelkin_sweep_picture_options='--plot'
_pelkin_sweep_plot_picture_options='-o --output'
_pelkin_sweep_file_options='--json --export-csv --export-markdown --plot --report --pelkin -o --output --root --history
    --against-history'
# Options whose value is free text, where no completion helps.
_pelkin_sweep_text_options='--sizes --pin --time --repeat --seed --warmup-runs --label --timeout
    --alpha --pipe-size --pairs --sample --fail-on-slower --fail-on-costlier --probe-time
    --baseline-label --since --machine --kernel --pelkin-version --size'
# --placement takes a comma-separated list of these, or S:R CPU pairs.
_pelkin_sweep_placements='same-cpu smt same-llc cross-llc cross-node none all'
# --transport takes a comma-separated list of these.
_pelkin_sweep_transports='fifo pipe unix tcp vmsplice shm spin futex mq all'
# --format takes one of these; compare's and show's also json.
_pelkin_sweep_formats='auto table tsv csv markdown'
# compare --stat takes one of these.
_pelkin_sweep_stats='ratio peak median'
# --state takes one of these.
_pelkin_sweep_states='fast slow'
# --metric takes one of these.
_pelkin_sweep_metrics='throughput latency'

# Adds the words of compgen's output to COMPREPLY, one per line, so that file
# names with spaces stay whole.
_pelkin_sweep_add() {
    local line
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done
}

# Files for an option's value or a subcommand's arguments; with suffixes,
# only files ending in one of them, and directories to descend into.
_pelkin_sweep_files() {
    local cur=$1 suffix
    shift
    compopt -o filenames 2>/dev/null
    if [[ $# -gt 0 ]]; then
        for suffix in "$@"; do
            _pelkin_sweep_add < <(compgen -f -X "!*$suffix" -- "$cur")
        done
        _pelkin_sweep_add < <(compgen -d -- "$cur")
    else
        _pelkin_sweep_add < <(compgen -f -- "$cur")
    fi
}

# Completes the last element of a comma-separated list of the given words.
_pelkin_sweep_list() {
    local cur=$1 words=$2 head='' word
    if [[ $cur == *,* ]]; then
        head=${cur%,*},
    fi
    for word in $(compgen -W "$words" -- "${cur##*,}"); do
        COMPREPLY+=("$head$word")
    done
}

_pelkin_sweep() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local subcommand='' options=$_pelkin_sweep_options
    COMPREPLY=()
    if [[ $COMP_CWORD -gt 1 ]]; then
        case ${COMP_WORDS[1]} in
        compare) subcommand=compare options=$_pelkin_sweep_compare_options ;;
        plot) subcommand=plot options=$_pelkin_sweep_plot_options ;;
        system) subcommand=system options=$_pelkin_sweep_system_options ;;
        report) subcommand=report options=$_pelkin_sweep_report_options ;;
        show) subcommand=show options=$_pelkin_sweep_show_options ;;
        history) subcommand=history options= ;;
        esac
    fi
    if [[ $subcommand == history ]]; then
        if [[ $COMP_CWORD -eq 2 ]]; then
            _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_history_commands" -- "$cur")
            return 0
        fi
        case ${COMP_WORDS[2]} in
        add) options=$_pelkin_sweep_history_add_options ;;
        list) options=$_pelkin_sweep_history_list_options ;;
        show) options=$_pelkin_sweep_history_show_options ;;
        export) options=$_pelkin_sweep_history_export_options ;;
        esac
    fi

    # The value of the option before the cursor.
    if [[ $prev == --placement && -z $subcommand ]]; then
        _pelkin_sweep_list "$cur" "$_pelkin_sweep_placements"
        return 0
    fi
    if [[ $prev == --transport && -z $subcommand ]]; then
        _pelkin_sweep_list "$cur" "$_pelkin_sweep_transports"
        return 0
    fi
    if [[ $prev == --metric && -z $subcommand ]]; then
        _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_metrics" -- "$cur")
        return 0
    fi
    if [[ $prev == --state && -z $subcommand ]]; then
        _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_states" -- "$cur")
        return 0
    fi
    if [[ $prev == --format && ( -z $subcommand || $subcommand == compare ||
        $subcommand == show ) ]]; then
        _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_formats${subcommand:+ json}" -- "$cur")
        return 0
    fi
    if [[ $prev == --stat && $subcommand == compare ]]; then
        _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_stats" -- "$cur")
        return 0
    fi
    if [[ -z $subcommand && " $_pelkin_sweep_picture_options " == *" $prev "* ]] ||
        [[ $subcommand == plot && " $_pelkin_sweep_plot_picture_options " == *" $prev "* ]]; then
        _pelkin_sweep_files "$cur" .svg .png
        return 0
    fi
    if [[ $prev == --root && $subcommand == system ]]; then
        compopt -o filenames 2>/dev/null
        _pelkin_sweep_add < <(compgen -d -- "$cur")
        return 0
    fi
    if [[ " $options " == *" $prev "* ]]; then
        if [[ " $_pelkin_sweep_file_options " == *" $prev "* ]]; then
            _pelkin_sweep_files "$cur"
            return 0
        fi
        if [[ " $_pelkin_sweep_text_options " == *" $prev "* ]]; then
            return 0
        fi
    fi

    if [[ $cur == -* ]]; then
        _pelkin_sweep_add < <(compgen -W "$options" -- "$cur")
    elif [[ $subcommand == history ]]; then
        [[ ${COMP_WORDS[2]} != add ]] || _pelkin_sweep_files "$cur" .json
    elif [[ -n $subcommand && $subcommand != system ]]; then
        _pelkin_sweep_files "$cur" .json
    elif [[ $COMP_CWORD -eq 1 ]]; then
        _pelkin_sweep_add < <(compgen -W "$_pelkin_sweep_subcommands" -- "$cur")
    fi
    return 0
}

complete -F _pelkin_sweep pelkin-sweep
