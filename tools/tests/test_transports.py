"""Tests of the sweep's --transport: the list and the command each run gets,
and end to end with a fake pelkin-transport, whose transports must be
paired with fifo round by round, beside the reference, and come apart again
in compare and plot."""

import json
import os
import unittest

from patching import with_environment
from support import ALLOWED, FakeSweep, load, run_in_process, table_rows
from test_plot import FAKE_GNUPLOT, WHOLE_SVG
from pelkin_measure.render import sweep_table
from pelkin_measure.model.document import load_sweep
from pelkin_measure.model.transports import TRANSPORTS, parse_transports
from pelkin_measure.run.transports import transport_command
from pelkin_measure.machine.topology import Placement

# A fake pelkin-transport: insists on a transport and no FIFO of the
# sweep's making, logs its arguments, pipe size and CPUs as JSON, and reports
# SPEED[transport] times the host's speed, which halves every other round of
# PER_ROUND calls, as a slow spell of the host would. Its fifo fails with
# FAIL set in its folder; its mq refuses messages above 1000 bytes, as the
# real one refuses what a queue's limits do not allow (exit status 3).
FAKE_TRANSPORT = """#!/bin/sh
[ "$1" = --version ] && {{ echo "pelkin-transport 9.9"; exit 0; }}
cpus=-
[ "$1" = --cpus ] && {{ cpus=$2; shift 2; }}
while read -r key value; do
    [ "$key" = Cpus_allowed_list: ] && started=$value
done < /proc/$$/status
printf '{{"transport": "%s", "size": %s, "cpus": "%s", "started_on": "%s", "pipe": "%s"}}\\n' \\
    "$1" "$2" "$cpus" "$started" "${{PELKIN_PIPE_SIZE:-}}" >> "{log}"
calls=0
while read -r _; do calls=$((calls + 1)); done < "{log}"
case $1 in
fifo) speed=1000; [ -e "${{0%/*}}/FAIL" ] && {{ echo "fake: byte 3 of message 7 is 0x00, expected 0x03" >&2; exit 1; }} ;;
shm) speed=4000 ;;
tcp) speed=1500 ;;
mq) speed=800; [ "$2" -gt 1000 ] && {{ echo "MqTransport::MqTransport: mq_open(): above msgsize_max" >&2; exit 3; }} ;;
*) echo "fake: unknown transport $1" >&2; exit 2 ;;
esac
[ $(( (calls - 1) / {per_round} % 2 )) -eq 0 ] || speed=$((speed / 2))
printf '%s\\t%s\\n' "$2" "$speed"
"""


# A fake pelkin-latency: logs its arguments, and reports a p50 of 10 µs
# through fifo and 5 through shm, doubled every other round of two calls.
FAKE_LATENCY = """#!/bin/sh
[ "$1" = --version ] && {{ echo "pelkin-latency 9.9"; exit 0; }}
echo "$*" >> "{log}"
calls=0
while read -r _; do calls=$((calls + 1)); done < "{log}"
[ "$1" = --cpus ] && shift 2
[ "$1" = --transport ] && {{ transport=$2; shift 2; }}
case $transport in fifo) p50=10 ;; shm) p50=5 ;; *) exit 2 ;; esac
[ $(( (calls - 1) / 2 % 2 )) -eq 0 ] || p50=$((2 * p50))
printf '%s\\t1000\\t1.0\\t%s.0\\t%s.0\\t%s.0\\t%s.0\\t99.0\\t%s.0\\n' "$1" $p50 $p50 $p50 $p50 $p50
"""


class ListTests(unittest.TestCase):
    def test_names_in_the_order_given(self):
        self.assertEqual(parse_transports("shm, fifo,tcp"), ["shm", "fifo", "tcp"])
        self.assertEqual(parse_transports("all"), list(TRANSPORTS))
        for text, message in (("fifo,sctp", "invalid transport 'sctp'"),
                              ("fifo,fifo", "fifo given more than once"),
                              ("", "invalid transport ''"),
                              ("all,fifo", "all stands alone, for every transport, and is "
                                           "not one of a list")):
            with self.subTest(text=text), self.assertRaises(ValueError) as raised:
                parse_transports(text)
            self.assertIn(message, str(raised.exception))

    def test_usage_errors(self):
        result = run_in_process(["--transport", "udp", "--pelkin", os.devnull])
        self.assertEqual(result.returncode, 2)
        self.assertIn("argument --transport: invalid transport 'udp'", result.stderr)

    def test_the_program_pins_both_ends_where_each_has_one_cpu(self):
        for placement, argv, started_on in (
                (Placement("2:3", {2}, {3}), ["--cpus", "2:3"], None),
                (Placement("same-cpu", {4}, {4}), ["--cpus", "4"], None),
                (Placement("pin", {1, 2}, None), [], {1, 2}),
                (Placement("none", None, None), [], None)):
            with self.subTest(placement=placement.name):
                self.assertEqual(transport_command("pt", "unix", placement, 64, 150),
                                 (["pt", *argv, "unix", "64", "150"], started_on))


@unittest.skipUnless(len(ALLOWED) > 1, "needs two CPUs")
class TransportSweepTests(FakeSweep):
    def setUp(self):
        super().setUp()
        self.transport_log = self.path("transport.log")
        # Two sizes of three transports: six calls a round.
        self.write_program("pelkin-transport", FAKE_TRANSPORT.format(
            log=self.transport_log, per_round=6))
        self.write_program("pelkin", "#!/bin/sh\necho 'fake: pelkin ran' >&2\nexit 1\n")
        self.placement = f"{ALLOWED[0]}:{ALLOWED[1]}"
        self.locks = {"PELKIN_LOCK_DIR": self.path("locks")}

    def sweep(self, *args):
        with with_environment(self.locks):
            return self.sweep_in_process("--sizes", "64,4K", "--placement", self.placement,
                                         "--no-warmup", "--no-reference", *args)

    def logged(self):
        with open(self.transport_log) as f:
            return [json.loads(line) for line in f]

    def test_transports_are_paired_with_fifo_round_by_round(self):
        out = self.path("sweep.json")
        result = self.sweep("--transport", "fifo,shm,tcp", "--repeat", "6",
                            "--pipe-size", "1M", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        comments, _ = table_rows(result.stdout)
        self.assertIn("# transports: fifo, shm, tcp, each carried by pelkin-transport beside "
                      "its pelkin (pelkin-transport 9.9), back to back in every round",
                      comments)
        header, *lines = [line.split("\t") for line in result.stdout.splitlines()
                          if not line.startswith("#")]
        rows = {(row["size"], row["transport"]): row
                for row in (dict(zip(header, line)) for line in lines)}
        self.assertEqual(len(rows), 6)
        # Every other round at half speed: the medians fall between the two
        # speeds, but the ratios within a round are exact.
        for size in ("64", "4096"):
            figures = {transport: [rows[size, transport][key] for key in
                                   ("vs_fifo", "vs_fifo_ci_low", "vs_fifo_ci_high")]
                       for transport in ("fifo", "shm", "tcp")}
            self.assertEqual(figures, {"fifo": ["-", "-", "-"],
                                       "shm": ["4.0000", "4.0000", "4.0000"],
                                       "tcp": ["1.5000", "1.5000", "1.5000"]})
            self.assertEqual(rows[size, "fifo"]["median_mib_s"], "750.00")
        # Pinned by the program itself, asked for the pipe size as pelkin is.
        calls = self.logged()
        self.assertEqual({(call["cpus"], call["pipe"]) for call in calls},
                         {(self.placement, "1048576")})
        self.assertEqual(len(calls), 36)
        # The transports of one size run back to back in every round.
        saved = load(out)
        self.assertEqual(saved["settings"]["transports"], ["fifo", "shm", "tcp"])
        sizes = [run["size"] for run in saved["runs"]]
        self.assertTrue(all(len(set(sizes[start:start + 3])) == 1
                            for start in range(0, len(sizes), 3)), sizes)
        self.assertEqual([run["transport"] for run in saved["runs"][:3]].count("fifo"), 1)
        self.assertEqual(os.listdir(self.user_dir), [])

    def test_a_latency_sweep_passes_the_transport_to_pelkin_latency(self):
        latency_log = self.path("latency.log")
        self.write_program("pelkin-latency", FAKE_LATENCY.format(log=latency_log))
        # pelkin-latency carries the transport itself: no pelkin-transport needed.
        os.remove(os.path.join(self.bin, "pelkin-transport"))
        out = self.path("latency.json")
        result = self.sweep("--metric", "latency", "--transport", "fifo,shm", "--sizes", "64",
                            "--repeat", "6", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *lines = [line.split("\t") for line in result.stdout.splitlines()
                          if not line.startswith("#")]
        rows = {row["transport"]: row for row in (dict(zip(header, line)) for line in lines)}
        self.assertEqual([rows["shm"][key] for key in ("vs_fifo_p50", "vs_fifo_ci_low")],
                         ["0.5000", "0.5000"])
        self.assertEqual(rows["fifo"]["vs_fifo_p50"], "-")
        # On a terminal too.
        heading, *_ = sweep_table.terminal_table(load_sweep(out).cells)
        self.assertIn("p50 vs fifo", heading)
        # Beside each cell's time, what a round trip costs both ends.
        self.assertIn("CPU µs/trip", heading)
        self.assertTrue(all(cell["cpu_us_per_round_trip"] >= 0 for cell in load(out)["cells"]))
        with open(latency_log) as f:
            calls = f.read().splitlines()
        self.assertEqual(sorted(set(calls)), [f"--cpus {self.placement} --transport {name} 64 "
                                              "150" for name in ("fifo", "shm")])

    def test_a_failing_transport_ends_the_sweep_with_its_message(self):
        open(os.path.join(self.bin, "FAIL"), "w").close()
        result = self.sweep("--transport", "shm,fifo", "--repeat", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("failed with exit status 1", result.stderr)
        self.assertIn("byte 3 of message 7 is 0x00, expected 0x03", result.stderr)
        os.remove(os.path.join(self.bin, "pelkin-transport"))
        result = self.sweep("--transport", "shm")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no pelkin-transport beside pelkin", result.stderr)
        self.assertIn("--transport needs it", result.stderr)

    def test_a_size_the_system_refuses_is_shown_refused_and_the_sweep_goes_on(self):
        out = self.path("refused.json")
        result = self.sweep("--transport", "fifo,mq", "--repeat", "3", "--json", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *lines = [line.split("\t") for line in result.stdout.splitlines()
                          if not line.startswith("#")]
        self.assertEqual(sorted((line[0], line[header.index("transport")]) for line in lines),
                         [("4096", "fifo"), ("64", "fifo"), ("64", "mq")])
        why = f"refused: mq at 4K on {self.placement}: MqTransport::MqTransport: mq_open(): " \
              "above msgsize_max"
        self.assertIn(f"pelkin-sweep: {why}\n", result.stderr)
        # Asked once: a refused cell is not run again.
        self.assertEqual(sorted(call["size"] for call in self.logged()
                                if call["transport"] == "mq"), [64, 64, 64, 4096])
        saved = load(out)
        self.assertEqual([(entry["transport"], entry["size"], entry["reason"])
                          for entry in saved["refused"]],
                         [("mq", 4096, why.split(": ", 2)[2])])
        # On a terminal: a row of its own, and the reason under the table.
        document = load_sweep(out)
        lines = sweep_table.terminal_table(document.cells, document.refused)
        self.assertEqual(lines[-1], why)
        self.assertRegex(lines[-2], r"^ *4K +mq +refused$")
        self.assertIn("CPU s/GiB", lines[0])
        shown = run_in_process(["show", out])
        self.assertEqual(shown.returncode, 0, shown.stderr)

    def test_compare_and_plot_keep_the_transports_apart(self):
        files = []
        for name in ("a", "b"):
            files.append(self.path(f"{name}.json"))
            result = self.sweep("--transport", "fifo,shm", "--repeat", "6", "--label", name,
                                "--json", files[-1])
            self.assertEqual(result.returncode, 0, result.stderr)
        result = run_in_process(["compare", *files])
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *rows = [line.split("\t") for line in result.stdout.splitlines()
                         if not line.startswith("#")]
        self.assertIn("transport", header)
        self.assertEqual(sorted((row[0], row[header.index("transport")]) for row in rows
                                if row[0] != "geomean"),
                         [("4096", "fifo"), ("4096", "shm"), ("64", "fifo"), ("64", "shm")])
        gnuplot = os.path.join(self.bin, "gnuplot")
        with open(gnuplot, "w") as f:
            f.write(FAKE_GNUPLOT.format(script=self.path("script.gp"), draw=WHOLE_SVG))
        os.chmod(gnuplot, 0o755)
        # A sweep of one transport names it too.
        files.append(self.path("c.json"))
        self.assertEqual(self.sweep("--transport", "tcp", "--sizes", "64", "--repeat", "1",
                                    "--json", files[-1]).returncode, 0)
        with with_environment(PATH=self.bin + os.pathsep + os.environ["PATH"]):
            result = run_in_process(["plot", files[0], files[2], "-o", self.path("c.svg")])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("script.gp")) as f:
            script = f.read()
        self.assertIn("set title 'pelkin-transport: throughput by transport", script)
        # One line a series, with error bars or (c.json: 1 run) without.
        titles = [line for line in script.splitlines()
                  if "$series" in line and " using " in line]
        self.assertEqual(len(titles), 3)
        for transport in ("fifo", "shm", "tcp"):
            self.assertEqual(sum(f", {transport}" in title for title in titles), 1, titles)


if __name__ == "__main__":
    unittest.main()
