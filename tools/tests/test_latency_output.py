"""pelkin-latency's standard output on a terminal and piped: the one TSV
line piped, the figures under a header with units on a terminal, and the
histogram of --histogram in both, against the real program."""

import os
import unittest

from support import ALLOWED, REAL_BIN_DIR, run_on_terminal, run_tool

FIGURES = ["min", "p50", "p90", "p99", "p99.9", "max", "mean"]


@unittest.skipUnless(REAL_BIN_DIR, "needs PELKIN_BIN_DIR, the built programs")
class LatencyOutputTests(unittest.TestCase):
    def run_latency(self, terminal, *options, locale="C"):
        command = [os.path.join(REAL_BIN_DIR, "pelkin-latency"), "--cpus", str(ALLOWED[-1]),
                   "--warmup", "0", *options, "4", "30"]
        env = dict(os.environ, LC_ALL=locale)
        result = run_on_terminal(command, env=env) if terminal else run_tool(command, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return result.stdout.splitlines()

    def histogram_counts(self, lines, prefix, block):
        heading, *bins = lines
        self.assertEqual(heading, f"{prefix}round trips by time, four bins an octave "
                                  f"({'µs' if block == '█' else 'us'}):")
        counts = []
        for line in bins:
            self.assertTrue(line.startswith(prefix), line)
            low_high, count, share, *bar = line[len(prefix):].split()
            # A bar for every bin that counted any, none for the empty ones
            # between the first and the last.
            self.assertEqual([set(word) for word in bar], [{block}] if int(count) else [], line)
            self.assertTrue(share.endswith("%"), line)
            counts.append(int(count))
        self.assertTrue(counts[0] and counts[-1], bins)
        return counts

    def test_piped_and_on_a_terminal(self):
        # terminal, locale, the unit and the bar's block
        cases = [(False, "C", "us", "#"), (True, "C", "us", "#"),
                 (True, "C.UTF-8", "µs", "█")]
        for terminal, locale, unit, block in cases:
            for histogram in (False, True):
                with self.subTest(terminal=terminal, locale=locale, histogram=histogram):
                    lines = self.run_latency(terminal, *(["--histogram"] if histogram else []),
                                             locale=locale)
                    if terminal:
                        heading, values, *rest = lines
                        self.assertEqual(heading.split("  ")[:2], ["bytes", "round trips"])
                        self.assertEqual(heading.split()[4::2], [unit] * 7)
                        figures = values.split()
                        rest = rest[1:] if histogram else rest
                        prefix = ""
                    else:
                        figures = lines[0].split("\t")
                        rest, prefix = lines[1:], "# "
                    self.assertEqual(len(figures), 9)
                    self.assertEqual(figures[0], "4")
                    times = list(map(float, figures[2:]))
                    self.assertEqual(times[:6], sorted(times[:6]))
                    if histogram:
                        self.assertEqual(sum(self.histogram_counts(rest, prefix, block)),
                                         int(figures[1]))
                    else:
                        self.assertEqual(rest, [])


if __name__ == "__main__":
    unittest.main()
