"""pelkin-sweep's entry: which command runs, and how every command ends
(its status, a failure's message, a stop signal, a standard output that
cannot take what is printed).

Each command's module is imported only when it runs, so that a fault in
one (say, the HTML report) cannot break another, nor `--help`."""

import importlib
import signal
import sys

from ..core.failure import MeasureError, report_error
from ..core.streams import OutputUnwritable, StandardOutput, reader_gone, silence_standard_output
from .stops import Stopped, handle_stop_signals, stopped_status

# The commands after the sweep's name, each the module (in this folder) and
# its function; the sweep itself when none is named. Each returns its
# status and leaves a MeasureError, a Ctrl-C or a reader gone to main,
# which ends them alike.
COMMANDS = {"compare": ("compare", "compare_main"), "plot": ("plot", "plot_main"),
            "system": ("system", "system_main"), "report": ("report", "report_main"),
            "show": ("show", "show_main"), "history": ("history", "history_main")}
SWEEP = ("sweep", "sweep_main")
# The commands that run a program found beside pelkin, which they find
# from the script's folder as the sweep does.
FINDS_PROGRAMS = {"system"}


def command_function(name):
    module, function = COMMANDS.get(name, SWEEP)
    return getattr(importlib.import_module(f"{__package__}.{module}"), function)


def main(argv=None, home=None):
    """pelkin-sweep; home is the folder the script runs from (by default,
    the source tree's).

    Whatever it prints, the help and the version included, a standard
    output that cannot take it ends it with one message and status 1.
    """
    argv = sys.argv[1:] if argv is None else argv
    real_stdout = sys.stdout
    sys.stdout = StandardOutput(real_stdout)
    try:
        try:
            handle_stop_signals()
            if argv and argv[0] in FINDS_PROGRAMS:
                return command_function(argv[0])(argv[1:], home)
            if argv and argv[0] in COMMANDS:
                return command_function(argv[0])(argv[1:])
            return command_function(None)(argv, home)
        except MeasureError as error:
            report_error(*error.args)
            return error.status
        except KeyboardInterrupt:
            return stopped_status(signal.SIGINT)
        except Stopped as stop:
            return stopped_status(stop.signum)
        finally:
            # Also when argparse leaves through SystemExit after the help.
            sys.stdout.flush()
    except OutputUnwritable as error:
        report_error(f"cannot write to standard output: {error.reason}")
        silence_standard_output()
        return 1
    except BrokenPipeError:
        return reader_gone()
    finally:
        sys.stdout = real_stdout
