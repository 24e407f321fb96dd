"""What the tests of the completions share: a bash completion script run in
bash alone (no rc files), under set -u as some users keep their shells, so
that no variable the script reads may be unset; the zsh and fish ones
loaded as each shell finds them once installed, and asked by the real shell
(zsh: typed into an interactive zsh on a pseudo-terminal through its zpty
module, the matches recorded as its completion system adds them)."""

import os
import shlex
import shutil
import subprocess
import tempfile

from support import TOOLS

BASH = shutil.which("bash")
ZSH = shutil.which("zsh")
FISH = shutil.which("fish")
FOLDER = os.path.join(TOOLS, "completion")
SHELL_TIMEOUT = 30

# Run by a zsh without rc files: starts an interactive zsh on a pty, loads
# the completions from $1 as compinit does from $fpath, wraps compadd to
# append every match that the completion offers to $2 (each marked as done
# with --end--), then types each further argument and a Tab. The marker the
# Tab's widget prints is spelt apart where it is typed, so that the echo of
# its definition does not end a wait.
ZSH_DRIVER = r"""
zmodload zsh/zpty || exit 1
folder=$1 capture=$2
shift 2
zpty -b shell zsh -f -i
# No list on the screen, where a long one asks whether to show it and
# takes the next line typed as the answer.
zpty -w shell "PS1= RPS1=; unsetopt auto_list auto_menu beep"
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() {
    if (( ${${@[1,(i)(-|--)]}[(I)-[OAD]*]} )); then
        builtin compadd "$@"
        return
    fi
    local -a hits
    local -A given
    builtin compadd -O hits "$@"
    zparseopts -E -A given P: p: S: s: i: I: J: V: X: x: r: R: M: F: W: d: o:
    (( $#hits )) && print -rl -- "${(@Q)hits/#/$IPREFIX${given[-P]}}" >>'${(q)capture}'
    builtin compadd "$@"
}'
zpty -w shell '_capture() {
    zle complete-word
    print -r -- --end-- >>'${(q)capture}'
    print -n "\n@@"done"@@\n"
    zle kill-whole-line
}; zle -N _capture; bindkey "^I" _capture'
for line in "$@"; do
    zpty -n -w shell "$line"$'\t'
    zpty -r shell out '*@@done@@*' || exit 1
done
zpty -d shell
"""


def completion_path(program, shell="bash"):
    return os.path.join(FOLDER, f"{program}.{shell}")


def shell_environment(home):
    """An environment whose shells read and write nothing outside home."""
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                XDG_CACHE_HOME=home, XDG_DATA_DIRS=home, TERM="dumb")


def answers(output, lines):
    """{line: its completions, sorted, each once (zsh may add a folder both
    as a file and as a folder)} from output that ends each with --end--."""
    parts = output.split("--end--\n")
    if len(parts) != len(lines) + 1:
        raise AssertionError(f"expected {len(lines)} answers: {output!r}")
    return {line: sorted(set(filter(None, part.split("\n"))))
            for line, part in zip(lines, parts)}


def run_shell(command, cwd, home):
    result = subprocess.run(command, cwd=cwd, env=shell_environment(home), text=True,
                            capture_output=True, timeout=SHELL_TIMEOUT,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({result.returncode}): {result.stderr}")
    return result.stdout


def complete_zsh(programs, lines, cwd):
    """{line: the completions zsh offers at the end of line}, the programs'
    completions installed as _program in a folder on $fpath."""
    with tempfile.TemporaryDirectory(prefix="pelkin-zsh-") as home:
        folder = os.path.join(home, "site-functions")
        os.mkdir(folder)
        for program in programs:
            os.symlink(completion_path(program, "zsh"), os.path.join(folder, f"_{program}"))
        capture = os.path.join(home, "capture")
        open(capture, "w").close()
        run_shell([ZSH, "-f", "-c", ZSH_DRIVER, "zsh", folder, capture, *lines], cwd, home)
        with open(capture) as f:
            return answers(f.read(), lines)


def complete_fish(programs, lines, cwd):
    """{line: the completions fish offers at the end of line}, the
    completions found on fish_complete_path as installed ones are (fish
    loads them only for a program on PATH: here a stub of each); a folder's
    trailing / left off, as the other shells give it."""
    with tempfile.TemporaryDirectory(prefix="pelkin-fish-") as home:
        stubs = os.path.join(home, "bin")
        os.mkdir(stubs)
        for program in programs:
            with open(os.path.join(stubs, program), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(stubs, program), 0o755)
        script = ("set -p fish_complete_path $argv[1]; set -p PATH $argv[2]; "
                  "for line in $argv[3..]; complete -C $line "
                  "| string replace -r '\\t.*' '' | string replace -r '/$' ''; "
                  "echo --end--; end")
        return answers(run_shell([FISH, "-c", script, FOLDER, stubs, *lines], cwd, home), lines)


def run_bash(completion, script, cwd=None):
    """What bash prints running script once completion is sourced."""
    result = subprocess.run([BASH, "--norc", "--noprofile", "-c",
                             f"set -u\n. {shlex.quote(completion)}\n{script}"],
                            cwd=cwd, text=True, capture_output=True, timeout=30,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"bash failed: {result.stderr}")
    return result.stdout


def complete(completion, function, lines, cwd=None):
    """{line: the completions `function` offers at the end of line} for
    command lines whose last word is the one being completed, all in one
    bash."""
    script = []
    for line in lines:
        words = shlex.split(line) + ([""] if line.endswith(" ") else [])
        script += [f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})",
                   f"COMP_CWORD={len(words) - 1}", function,
                   "printf '%s\\n' \"${COMPREPLY[@]}\" '--end--'"]
    answers = run_bash(completion, "\n".join(script), cwd).split("--end--\n")[:len(lines)]
    return {line: sorted(filter(None, answer.split("\n")))
            for line, answer in zip(lines, answers)}


def bash_list(completion, name):
    """The words of one of the completion's lists, as bash reads them."""
    return set(run_bash(completion, f"echo ${name}").split())
