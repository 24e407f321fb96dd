"""What the tests of the bash completions share: a completion script run in
bash alone (no rc files), under set -u as some users keep their shells, so
that no variable the script reads may be unset."""

import os
import shlex
import shutil
import subprocess

from support import TOOLS

BASH = shutil.which("bash")


def completion_path(program):
    return os.path.join(TOOLS, "completion", f"{program}.bash")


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
