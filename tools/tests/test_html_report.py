"""Tests of pelkin-sweep report and the sweep's --report: the page in a real
browser, the figures against compare's, and failures that leave no page."""

import itertools
import json
import os
import re
import statistics
import tempfile
import unittest
from dataclasses import replace
from html import unescape

import browser
from support import (COUNTING_PELKIN, TESTDATA, SavedSweeps, load, run_in_process, save)

SLOW = os.path.join(TESTDATA, "slow-states")
OWN = os.path.join(TESTDATA, "report")
GATE = os.path.join(TESTDATA, "gate")

# The charts of each case as [(aria-label, points of each series)]: the
# curve (pelkin's series and the reference's), a chart per cell (each run
# by round, the warm-up at round 0), the drift (the reference's runs and
# each round's median), a latency file's histogram.
CASES = {
    "one throughput sweep": (
        [f"{SLOW}/reference-1.json"],
        [("the curve", [4, 4])] + [(cell, [10, 10]) for cell in ("64 13:14", "4K 13:14",
                                                                  "64K 13:14", "1M 13:14")]
        + [("drift", [40, 10])]),
    # Three variants of 64 and 64K, 3 rounds, each beside its reference.
    "variants in one sweep": (
        [f"{OWN}/variants.json"],
        [("the curve", [2] * 6), ("64 2:3", [4] * 6), ("64K 2:3", [4] * 6),
         ("drift", [18, 3])]),
    "two files compared": (
        [f"{SLOW}/reference-1.json", f"{SLOW}/reference-3.json"],
        [("the curve", [4] * 4)] + [(cell, [10] * 4) for cell in ("64 13:14", "4K 13:14",
                                                                  "64K 13:14", "1M 13:14")]
        + [("drift", [40, 10, 40, 10])]),
    # p50 and p99 of two placements; no reference, so the drift is pelkin's.
    "a latency sweep and a pelkin-latency file": (
        [f"{OWN}/latency.json", f"{OWN}/pelkin-latency.json"],
        [("the curve", [2] * 4)] + [(cell, [4]) for cell in ("4 2:3", "4K 2:3", "4 2:2",
                                                             "4K 2:2")]
        + [("drift", [12, 3]), ("histogram", [262])]),
    # pelkin-sweep/1: no variant, no reference, no pipe_size.
    "a file from before the newest fields": (
        [f"{SLOW}/a1.json"],
        [("the curve", [4])] + [(cell, [7]) for cell in ("64 13:14", "4K 13:14", "64K 13:14",
                                                         "1M 13:14")]
        + [("drift", [24, 6])]),
    "one run per cell": (
        [f"{OWN}/once.json"],
        [("the curve", [3, 3])] + [(cell, [2, 2]) for cell in ("64 2:3", "4K 2:3", "64K 2:3")]
        + [("drift", [3, 1])]),
    # Three files and the gate: compare's table at the page's width.
    "the gate over three files": (
        ["--fail-on-slower", "5", f"{GATE}/a.json", f"{GATE}/b-slower.json",
         f"{GATE}/b-not-comparable.json"],
        [("the curve", [2] * 6), ("64 same-llc", [6] * 6), ("4K same-llc", [6] * 6),
         ("drift", [12, 6] * 3)]),
    # Eight transports at 64K, 6 rounds, probed: a bar each and its reference's.
    "a transport sweep of one size": (
        [f"{OWN}/transports.json"],
        [("the bars", [1] * 16)] + [(f"64K 2:3 {transport}", [7, 7]) for transport in (
            "fifo", "futex", "pipe", "shm", "spin", "tcp", "unix", "vmsplice")]
        # Probed: the drift and the probes a series a state of the link.
        + [("drift", [24, 1, 23, 6]), ("the link's probe", [64, 2, 46])]),
}

# What the page's layout shows: whether anything is wider than the
# window, the numbers of its sections, and whether the last one (the
# machine) starts folded.
LAYOUT = """JSON.stringify([
    document.documentElement.scrollWidth <= document.documentElement.clientWidth
    && [...document.querySelectorAll("table, svg.chart")].filter(t => !t.closest("details"))
        .every(t => t.getBoundingClientRect().right <= document.documentElement.clientWidth),
    [...document.querySelectorAll("h2")].map(h => parseInt(h.textContent)),
    [...document.querySelectorAll("h2")].map(h => h.textContent.replace(/^[0-9]+\\. /, "")),
    !document.querySelector("h2:last-of-type + details").open])
"""
CHARTS = """JSON.stringify([...document.querySelectorAll("svg.chart")].map(chart => [
    chart.getAttribute("aria-label"),
    [...chart.querySelectorAll(".series")].map(group => group.querySelectorAll(".point").length)]))
"""
# The top point of the curve's last series, put in view: where it is, what
# it says it holds.
LAST_POINT = """(() => {
    const points = document.querySelectorAll("svg.chart")[0].querySelectorAll(".series");
    const point = points[points.length - 1].querySelector(".point");
    point.scrollIntoView({block: "center"});
    const box = point.getBoundingClientRect();
    return [box.x + box.width / 2, box.y + box.height / 2, point.getAttribute("data-hover")];
})()"""

# {label: [the plot frame's height, series]} of the charts labelled so, as
# drawn; each series its name, its points' stroke and fills, the top of its
# highest point and the bottom of its lowest, whether every point is a
# visible dot inside the frame, and its legend entry's name, stroke and fill.
MARKS = """JSON.stringify(Object.fromEntries(%s.map(label => {
    const chart = [...document.querySelectorAll("svg.chart")]
        .find(chart => chart.getAttribute("aria-label") === label);
    const frame = chart.querySelector("rect").getBoundingClientRect();
    const legend = [...chart.parentNode.querySelectorAll(".legend li")];
    return [label, [frame.height, [...chart.querySelectorAll(".series")].map((group, index) => {
        const points = [...group.querySelectorAll(".point")];
        const boxes = points.map(point => point.getBoundingClientRect());
        const mark = legend[index].querySelector("circle");
        return [group.dataset.name, getComputedStyle(points[0]).stroke,
                [...new Set(points.map(point => getComputedStyle(point).fill))],
                Math.min(...boxes.map(box => box.top)), Math.max(...boxes.map(box => box.bottom)),
                boxes.every(box => box.width >= 5 && box.top >= frame.top
                            && box.bottom <= frame.bottom),
                legend[index].textContent.trim(), getComputedStyle(mark).stroke,
                getComputedStyle(mark).fill];
    })]];
})))"""
# The points of one series of a chart, put in view one by one: the centre
# of each and its hover text.
POINTS = """(label, name, index) => {
    const chart = [...document.querySelectorAll("svg.chart")]
        .find(chart => chart.getAttribute("aria-label") === label);
    const group = [...chart.querySelectorAll(".series")].find(group => group.dataset.name === name);
    const points = group.querySelectorAll(".point");
    const point = points[index < 0 ? points.length + index : index];
    point.scrollIntoView({block: "center"});
    const box = point.getBoundingClientRect();
    return [box.x + box.width / 2, box.y + box.height / 2, point.getAttribute("data-hover")];
}"""
# What a person sees under the pointer: whether the point itself is on top
# there, and the hover box's text and whether all of it is in the window.
UNDER = """(x, y) => {
    const tip = document.getElementById("tip"), box = tip.getBoundingClientRect();
    return [document.elementFromPoint(x, y).classList.contains("point"), tip.hidden,
            tip.textContent, box.left >= 0 && box.top >= 0
            && box.right <= document.documentElement.clientWidth && box.bottom <= innerHeight];
}"""
# How a state ends a hover's text, and a series' name in the drift and the
# probe's chart.
STATE_ENDINGS = {"fast": ", fast link", "slow": ", slow link",
                 "changed": ", across a change of the link"}
SERIES_ENDINGS = {"fast": ", fast", "slow": ", slow", "changed": ", across a change of the link"}


def series_state(name):
    """The state of the link whose runs a series of the drift or the
    probe's chart holds, or None."""
    return next((state for state, ending in SERIES_ENDINGS.items() if name.endswith(ending)),
                None)


@unittest.skipUnless(browser.find_chromium(), "chromium is not installed")
class BrowserTests(unittest.TestCase):
    """Every case's report in one headless Chromium: it loads without asking
    the network for anything, says nothing on the console, draws each chart
    with its series and points, shows a point's value on hover and is not a
    blank picture."""

    def test_reports_in_a_browser(self):
        with tempfile.TemporaryDirectory(prefix="pelkin-report-") as folder:
            pages = {}
            for index, (case, (files, _)) in enumerate(CASES.items()):
                pages[case] = os.path.join(folder, f"case {index} <&>.html")
                result = run_in_process(["report", *files, "-o", pages[case]])
                self.assertEqual(result.returncode, 3 if "--fail-on-slower" in files else 0,
                                 result.stderr)
                self.assertLess(os.path.getsize(pages[case]), 1 << 20)
            with browser.Browser(folder) as chromium:
                page = browser.Page(chromium)
                for case, (files, charts) in CASES.items():
                    with self.subTest(case=case):
                        page.load("file://" + pages[case])
                        self.assertEqual(page.requests(), [])
                        self.assertEqual(page.errors(), [])
                        self.assertEqual([(label, points) for label, points in
                                          json.loads(page.evaluate(CHARTS))], charts)
                        self.assertGreater(browser.distinct_bytes(page.screenshot()), 20)
                        fits, numbers, titles, folded = json.loads(page.evaluate(LAYOUT))
                        self.assertTrue(fits)
                        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
                        self.assertEqual(titles[0], "Summary")
                        self.assertTrue(titles[-1].startswith("The files: machine"))
                        self.assertTrue(folded)
                self.link_marks(page.load("file://" + pages["a transport sweep of one size"]),
                                os.path.join(OWN, "transports.json"))
                self.hover_value(page.load("file://" + pages["two files compared"]))
                self.fetch_refused(page)
                self.without_scripts(page.load("file://" + pages["one throughput sweep"],
                                               scripts=False))

    def hover_value(self, page):
        """The value under the pointer is the median of the runs it stands for:
        the last series of two files is the second file's reference."""
        x, y, said = page.evaluate(LAST_POINT)
        page.hover(x, y)
        self.assertFalse(page.evaluate('document.getElementById("tip").hidden'))
        shown = page.evaluate('document.getElementById("tip").textContent')
        self.assertEqual(shown, said)
        runs = [run["mib_s"] for run in load(f"{SLOW}/reference-3.json")["runs"]
                if run["program"] == "reference" and run["size"] == 64 and not run["warmup"]]
        self.assertRegex(shown, rf"^reference sweep 3, 13:14 — reference: 64: median "
                                rf"{statistics.median(runs):.2f} MiB/s, 95% interval "
                                r"[0-9.]+–[0-9.]+, 10 runs$")

    def link_marks(self, page, path):
        """A sweep whose CPUs met both states of the link: the probe's chart
        has the fast runs' probes above the slow ones' with a clear gap, the
        drift has each state's runs apart, a state in one colour in both, the
        colours told apart and named in the legend, a run across a change
        hollow; every run's hover box names the state it met, in full in
        the window, its point on top under the pointer."""
        drawn = json.loads(page.evaluate(MARKS % json.dumps(["drift", "the link's probe"])))
        colours = {}
        for label, (height, series) in drawn.items():
            with self.subTest(chart=label):
                self.assertGreater(height, 200)
                states = {}
                for name, stroke, fills, top, bottom, inside, entry, mark, mark_fill in series:
                    self.assertTrue(inside, name)
                    self.assertEqual((entry, mark), (name, stroke))
                    state = series_state(name)
                    if state:
                        hollow = state == "changed"
                        self.assertEqual(fills, ["rgb(255, 255, 255)"] if hollow else [stroke])
                        self.assertEqual(mark_fill, fills[0])
                        states[state] = (stroke, top, bottom)
                self.assertEqual(set(states), set(STATE_ENDINGS))
                strokes = [rgb(stroke) for stroke, _, _ in states.values()] + [
                    rgb(stroke) for name, stroke, *_ in series if name.endswith("round medians")]
                for one, other in itertools.combinations(strokes, 2):
                    self.assertGreater(max(abs(a - b) for a, b in zip(one, other)), 60)
                colours[label] = {state: stroke for state, (stroke, _, _) in states.items()}
                if label == "the link's probe":
                    # A log axis a few decades high: the two states far apart.
                    self.assertGreater(states["slow"][1] - states["fast"][2], height / 4)
        self.assertEqual(colours["drift"], colours["the link's probe"])
        # Every run of a cell that met all three, by round; the first and the
        # last point of each state in the other two charts, the last near the
        # right end, where a hover box has the least room.
        met = [run["state"] for run in sorted(load(path)["runs"], key=lambda run: run["round"])
               if run["transport"] == "futex" and run["program"] == "pelkin"]
        self.assertEqual(set(met), set(STATE_ENDINGS))
        pointed = [("64K 2:3 futex", "transports at 64K, 2:3, futex", index, state)
                   for index, state in enumerate(met)]
        pointed += [(label, name, index, series_state(name))
                    for label, (_, series) in drawn.items() for name, *_ in series
                    if series_state(name) for index in (0, -1)]
        for label, name, index, state in pointed:
            with self.subTest(chart=label, series=name, point=index):
                x, y, said = page.evaluate(f"({POINTS})({json.dumps(label)}, "
                                           f"{json.dumps(name)}, {index})")
                page.hover(x, y)
                on_top, hidden, shown, whole = page.evaluate(f"({UNDER})({x}, {y})")
                self.assertTrue(on_top)
                self.assertFalse(hidden)
                self.assertEqual(shown, said)
                self.assertTrue(shown.endswith(STATE_ENDINGS[state]), shown)
                self.assertTrue(whole, shown)
        self.assertEqual(page.requests(), [])
        self.assertEqual(page.errors(), [])

    def without_scripts(self, page):
        """All of it but the hover box is there with scripts off, and each
        point's value is its tooltip."""
        self.assertEqual(page.errors(), [])
        self.assertEqual(json.loads(page.evaluate(CHARTS)),
                         [list(chart) for chart in CASES["one throughput sweep"][1]])
        self.assertEqual(page.evaluate('document.querySelectorAll(".point title").length'),
                         page.evaluate('document.querySelectorAll(".point").length'))

    def fetch_refused(self, page):
        """The page's policy refuses a fetch and an image before either goes out."""
        page.evaluate('document.body.appendChild(new Image()).src = "http://192.0.2.1/i.png"')
        refused = page.send("Runtime.evaluate", {
            "expression": 'fetch("http://192.0.2.1/x").then(() => "fetched", () => "refused")',
            "awaitPromise": True, "returnByValue": True})["result"]["value"]
        self.assertEqual(refused, "refused")
        # The fetch is refused before it is a request at all; the image after.
        self.assertIn(("http://192.0.2.1/i.png", "csp"), page.requests())
        self.assertEqual({reason for _, reason in page.requests()}, {"csp"})
        self.assertTrue(all("Content Security Policy" in error for error in page.errors())
                        and len(page.errors()) >= 2, page.errors())


def rgb(colour):
    """(red, green, blue) of a computed colour, "rgb(r, g, b)"."""
    return tuple(int(part) for part in re.findall(r"[0-9]+", colour)[:3])


def section(page, title):
    """The HTML of the section headed title, up to the next."""
    start = re.search(rf"<h2>[0-9]+\. {re.escape(title)}", page).end()
    return page[start:page.find("<h2>", start)]


def folded(html):
    """What the <details> in html hold, each."""
    return re.findall(r"<details>(.*?)</details>", html, re.S)


def table_rows(html):
    """The rows of the tables in html, each a list of its cells' text."""
    return [[unescape(re.sub(r"<[^>]+>", "", cell)).strip()
             for cell in re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", row)]
            for row in re.findall(r"<tr>(.*?)</tr>", html)]


class ReportTests(SavedSweeps):
    def test_comparison_holds_what_compare_prints(self):
        """Every row compare prints on a terminal, cell for cell, with its notes."""
        files = [os.path.join(TESTDATA, "compare", name) for name in ("a.json", "b.json",
                                                                      "c.json")]
        output = self.path("compare.html")
        self.assertEqual(run_in_process(["report", *files, "-o", output]).returncode, 0)
        with open(output) as f:
            page = f.read()
        from pelkin_measure.compare import sweeps
        from pelkin_measure.render import compare_table
        from pelkin_measure.model import document
        result = sweeps.compare_sweeps([document.load_sweep(path) for path in files], files)
        printed = compare_table.comparison_text(result)
        table = [re.split(r"\s{2,}", line.strip()) for line in printed
                 if line and not re.match(r"[A-Z]: ", line)]
        # Every column folded; at the page's width the cell, the figures and the changes.
        compared = section(page, "The comparison")
        rows = table_rows(folded(compared)[0])
        self.assertEqual([[cell for cell in row if cell] for row in rows],
                         table[:len(rows)])
        narrow = table_rows(compared.split("<details>")[0])
        self.assertEqual(narrow[0], ["size", "placement", "A peak MiB/s", "B peak MiB/s",
                                     "B vs A", "C peak MiB/s", "C vs A"])
        shown = [rows[0].index(title) for title in narrow[0]]
        self.assertEqual(narrow, [[row[index] for index in shown] for row in rows])
        for line in compare_table.notes(result) + result.warnings:
            self.assertIn(line.replace("'", "&#x27;"), page)

    def test_failures_leave_no_report(self):
        """A file that cannot be read, is not a sweep or holds a wrong value:
        one message, status 1, the old report as it was and nothing beside it."""
        wrong = load(self.a)
        wrong["runs"][2]["mib_s"] = "fast"
        save(self.path("wrong.json"), wrong)
        throughput = self.path("throughput.json")
        save(throughput, load(self.a))
        bad_histogram = load(os.path.join(OWN, "pelkin-latency.json"))
        bad_histogram["histogram"]["buckets"][0]["count"] = -1
        save(self.path("histogram.json"), bad_histogram)
        with open(self.path("not.json"), "w") as f:
            f.write("{")
        cases = [
            (["missing.json"], "cannot read missing.json: No such file or directory"),
            (["not.json"], "not.json is not JSON"),
            (["wrong.json"], 'wrong.json: runs[2]: "mib_s" is "fast", not a number of MiB/s'),
            ([self.a, "histogram.json"], "histogram.json: not a histogram of pelkin-latency/1"),
            ([os.path.join(OWN, "latency.json"), throughput], "is a latency sweep and"),
        ]
        output = self.path("report.html")
        with open(output, "w") as f:
            f.write("the old one")
        for files, message in cases:
            with self.subTest(files=files):
                result = run_in_process(["report", *files, "-o", output], cwd=self.tmp)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                with open(output) as f:
                    self.assertEqual(f.read(), "the old one")
                self.assertFalse([name for name in os.listdir(self.tmp) if name.startswith(".")])
        self.assertEqual(run_in_process(["report", self.a]).returncode, 2)
        result = run_in_process(["report", self.a, "-o", self.path("no/such/report.html")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write the report to", result.stderr)

    def test_sweep_report(self):
        """--report is checked before anything runs, and holds the sweep."""
        self.fake_pelkin(COUNTING_PELKIN)
        os.mkdir(self.path("folder.html"))
        result = self.sweep_in_process("--sizes", "64", "--report", self.path("folder.html"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write the report to", result.stderr)
        self.assertEqual(self.calls(), [])
        result = self.sweep_in_process("--sizes", "64", "--report", "-")
        self.assertEqual(result.returncode, 2)
        self.assertIn("standard output holds the table", result.stderr)
        output = self.path("sweep.html")
        result = self.sweep_in_process("--sizes", "64,4K", "--repeat", "2", "--label",
                                       "mine", "--report", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output) as f:
            page = f.read()
        self.assertIn("pelkin-sweep report: mine", page)
        # One chart for the one cell of 64, whichever placement is the
        # default here (same-cpu where one CPU is allowed).
        self.assertEqual(len(re.findall(r'aria-label="64 [^"]+"', page)), 1, page)

    def test_the_curves_name_the_version_only_where_it_differs(self):
        from pelkin_measure.model import document
        from pelkin_measure.charts import report_charts
        sweep = load(os.path.join(OWN, "once.json"))
        for name, version in (("a.json", "pelkin 1.0"), ("b.json", "pelkin 1.0"),
                              ("c.json", "pelkin 2.0")):
            settings = {**sweep["settings"],
                        "variants": [{**sweep["settings"]["variants"][0], "version": version}]}
            save(self.path(name), {**sweep, "settings": settings})
        for names, named in ((["a.json", "b.json"], False), (["a.json", "c.json"], True)):
            with self.subTest(names=names):
                documents = [document.load_sweep(self.path(name)) for name in names]
                _, series = report_charts.curve(documents, names, "throughput",
                                                report_charts.Palette())
                self.assertEqual({bool(re.search(r"pelkin [12]\.0", each.name)) for each in series},
                                 {named})

    def test_what_differs_between_files_is_aligned_alike(self):
        from pelkin_measure.html.context import differences
        from pelkin_measure.model import document
        sweep = load(os.path.join(OWN, "once.json"))
        for name, kernel in (("a.json", "6.19.0"), ("b.json", "6.1.0-18-amd64")):
            save(self.path(name), {**sweep, "context": {**sweep["context"],
                                                        "kernel_release": kernel}})
        html = differences([document.load_sweep(self.path(name)) for name in ("a.json", "b.json")],
                           ["A", "B"])
        row = re.search(r"<tr><td>context\.kernel_release</td>.*?</tr>", html)
        self.assertEqual(row and row.group(0).count('class="n"'), 0, html)

    def test_every_colour_drawn_is_named_once_in_its_legend(self):
        """Each transport's (or placement's) runs in the curve's colour, each
        colour with its own name above the runs' charts; past ten series
        the colours still differ, and the page says how."""
        for name, shaded in (("transports.json", True), ("latency.json", False)):
            with self.subTest(file=name):
                result = run_in_process(["report", os.path.join(OWN, name), "-o", "-"])
                self.assertEqual(result.returncode, 0, result.stderr)
                runs = section(result.stdout, "Every run, by round")
                drawn = set(re.findall(r'<g class="series" data-name="([^"]*)">'
                                       r'(?:<path[^>]*/>)*<circle[^>]*stroke="(#\w+)"', runs))
                named = re.findall(r'<li><svg[^>]*>.*?stroke="(#\w+)"/></svg> ([^<]*)</li>',
                                   runs.split('<div class="cells">')[0])
                self.assertEqual(drawn, {(entry, colour) for colour, entry in named})
                self.assertEqual(len(named), len({entry for _, entry in named}))
                self.assertGreater(len(named), 1)
                self.assertEqual("draw the same hues in darker and lighter shades" in
                                 result.stdout, shaded)
        from pelkin_measure.charts import report_charts
        palette = report_charts.Palette()
        self.assertEqual(len({palette(number) for number in range(50)}), 50)

    def test_the_drift_without_run_times_in_the_order_run(self):
        from pelkin_measure.charts import report_charts
        from pelkin_measure.model import document
        for path, axis in ((os.path.join(OWN, "once.json"), "seconds into the sweep"),
                           (os.path.join(SLOW, "reference-1.json"),
                            "runs in the order they ran (one: no run times)")):
            with self.subTest(file=path):
                for drawn in (report_charts.drift, report_charts.probe_strip):
                    chart, series = drawn([document.load_sweep(path)], ["one"],
                                          report_charts.Palette()) or (None, [])
                    if drawn is report_charts.drift or chart:
                        self.assertIn(f">{axis}</text>", chart)
                        self.assertGreater(len({point.x for one in series
                                                for point in one.points}), 2)

    def test_a_variant_named_like_a_figure_stays_beside_the_others(self):
        from pelkin_measure.html.report import cell_table
        from pelkin_measure.model import document
        sweep = load(os.path.join(OWN, "variants.json"))
        for entry in sweep["settings"]["variants"] + sweep["runs"]:
            for key in ("label", "variant"):
                if entry.get(key) == "base":
                    entry[key] = "0.3.0"
        save(self.path("variants.json"), sweep)
        html = cell_table(document.load_sweep(self.path("variants.json")), "throughput")
        rows = [row for row in re.findall(r"<tr>(.*?)</tr>", html) if "<td" in row]
        variants = [re.findall(r"<td[^>]*>[^<]*</td>", row)[2] for row in rows]
        self.assertEqual({re.sub(r">[^<]*<", "><", cell) for cell in variants}, {"<td></td>"})
        self.assertIn("<td>0.3.0</td>", variants)

    def test_newer_fields_shown(self):
        """A transport's vs_fifo, from the runs of the same round, and the
        machine's fingerprint beside the other files' lack of one."""
        once = load(os.path.join(OWN, "once.json"))
        runs = []
        for run in once["runs"]:
            runs.append({**run, "transport": "fifo"})
            runs.append({**run, "transport": "unix", "mib_s": 2 * run["mib_s"]})
        once["runs"] = runs
        save(self.path("transports.json"), once)
        output = self.path("report.html")
        result = run_in_process(["report", self.path("transports.json"),
                                 os.path.join(OWN, "variants.json"), "-o", output])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output) as f:
            page = f.read()
        self.assertIn("<th>vs_fifo [95%]</th>", page)
        every = folded(section(page, "The ratios"))[0]
        self.assertEqual(every.count("2.0000 [-] (1 pairs)"), 3)  # unix at each size
        machine = load(os.path.join(OWN, "variants.json"))["context"]["fingerprint"]["machine"]
        self.assertRegex(page, r"<th>machine</th><td>carries no fingerprint</td>"
                               rf"<td>{machine} \(a digest")

    def test_a_latency_sweeps_vs_fifo(self):
        """A latency sweep's transports get their p50 over fifo's of the
        same round, as the sweep's own table has it."""
        sweep = load(os.path.join(OWN, "latency.json"))
        runs = []
        for run in sweep["runs"]:
            slower = {name: 3 * value for name, value in run["latency_us"].items()}
            runs += [{**run, "transport": "fifo"},
                     {**run, "transport": "unix", "latency_us": slower}]
        save(self.path("transports.json"), {**sweep, "runs": runs})
        result = run_in_process(["report", self.path("transports.json"), "-o", "-"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("<th>vs_fifo p50 [95%]</th>", result.stdout)
        # unix at each size and placement (3 rounds), fifo itself none
        every = folded(section(result.stdout, "The ratios and percentiles"))[0]
        self.assertEqual(every.count("pairs)</td></tr>"), 4)
        self.assertEqual(every.count(">3.0000 [-] (3 pairs)</td></tr>"), 4)

    def test_a_file_written_by_hand(self):
        """The least a file may hold: no rounds, times or reference, a run of
        size 0 and one that moved nothing, which a log axis leaves out."""
        save(self.path("hand.json"), {"schema": "pelkin-sweep/1", "runs": [
            {"size": 64, "placement": "x", "mib_s": 10}, {"size": 64, "placement": "x",
                                                          "mib_s": 12},
            {"size": 0, "placement": "x", "mib_s": 0}, {"size": 4096, "placement": "y",
                                                        "mib_s": 0}]})
        result = run_in_process(["report", self.path("hand.json"), "-o", "-"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('aria-label="64 x"', result.stdout)
        self.assertIn("<td>0.00</td>", result.stdout.replace('<td class="n">', "<td>"))


class SummaryTests(SavedSweeps):
    """The answer at the top of the page: the gate's result, the ratios of
    variants, transports and files in their lines, and the pictures' rules."""

    def test_the_gate_in_the_report(self):
        """Its verdict at the top and on standard error, status 3 where it
        failed, the report written whole either way; it needs two files."""
        output = self.path("gate.html")
        for later, status, said in (("b-slower.json", 3, "gate: FAILED: slower than A by "
                                     "more than 5% (lower throughput) in 1 cell(s): B 64 "
                                     "same-llc 1:2 -15.00%"),
                                    ("b-same.json", 0, "gate: passed: no cell")):
            with self.subTest(later=later):
                result = run_in_process(["report", "--fail-on-slower", "5",
                                         os.path.join(GATE, "a.json"),
                                         os.path.join(GATE, later), "-o", output])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(said, result.stderr)
                with open(output) as f:
                    summary = section(f.read(), "Summary")
                self.assertIn(said, summary)
        # What compare's gate refuses, the report's does: two machines
        # without --across-machines, with compare's message and status.
        other = [os.path.join(GATE, "a.json"), os.path.join(GATE, "b-other-machine.json")]
        cases = [(["--fail-on-costlier", "5", other[0]], 2, "the gate compares files"),
                 (["--fail-on-slower", "5", *other], 2, "ran on another machine than A"),
                 (["--fail-on-slower", "5", "--across-machines", *other], 0, "gate: passed"),
                 (["--across-machines", *other], 2, "--across-machines is the gate's")]
        for argv, status, said in cases:
            with self.subTest(argv=argv):
                result = run_in_process(["report", *argv, "-o", output])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(said, result.stderr)
        # Without the gate the page says what compare notes of the machines.
        self.assertEqual(run_in_process(["report", *other, "-o", output]).returncode, 0)
        with open(output) as f:
            self.assertIn("B ran on another machine than A", section(f.read(), "The comparison"))

    def test_ratio_lines(self):
        """Each variant over the first and each transport over fifo, within
        rounds as the cell tables have them; each file over A with compare's
        verdict."""
        from pelkin_measure.compare import sweeps
        from pelkin_measure.model import document
        from pelkin_measure.render import summary
        variants = document.load_sweep(os.path.join(OWN, "variants.json"))
        transports = document.load_sweep(os.path.join(OWN, "transports.json"))
        files = [os.path.join(GATE, name) for name in ("a.json", "b-slower.json")]
        compared = sweeps.compare_sweeps([document.load_sweep(path) for path in files], files)
        cases = [
            (summary.sweep_ratios(variants, "throughput", "build/bin/pelkin"),
             ["again 1.02x build/bin/pelkin at 64", "again 1.05x build/bin/pelkin at 64K",
              "base 0.82x build/bin/pelkin at 64", "base 1.03x build/bin/pelkin at 64K"]),
            (summary.sweep_ratios(transports, "throughput", "")[:2],
             ["futex 3.41x fifo at 64K", "pipe 0.99x [0.94-1.03] fifo at 64K"]),
            (summary.compare_ratios(compared),
             ["B 0.850x [0.846-0.854] A at 64 same-llc 1:2 (slower)",
              "B 0.970x [0.965-0.975] A at 4K same-llc 1:2 (slower)"]),
        ]
        for found, lines in cases:
            with self.subTest(lines=lines[0]):
                self.assertEqual([summary.ratio_line(entry) for entry in found], lines)
        # Probed files meet cell by cell in each state of the link: a line a state.
        probed = os.path.join(OWN, "transports.json")
        twice = sweeps.compare_sweeps([transports, transports], [probed, probed])
        lines = [summary.ratio_line(entry) for entry in summary.compare_ratios(twice)]
        self.assertEqual(len(lines), len(set(lines)))
        self.assertIn("B 1.00x A at 64K 2:3 fifo slow link", lines)

    def test_pictures(self):
        """A series and its reference in one colour, the reference dashed;
        the drift in seconds for a short sweep, in minutes for a long one."""
        from pelkin_measure.model import document
        from pelkin_measure.charts import report_charts
        sweep = document.load_sweep(os.path.join(OWN, "variants.json"))
        _, series = report_charts.curve([sweep], ["v"], "throughput", report_charts.Palette())
        colours = {}
        for one in series:
            colours.setdefault(one.name.removesuffix(" — reference"), []).append(
                (one.colour, one.dashed))
        self.assertEqual(len(colours), 3)
        for pair in colours.values():
            self.assertEqual([dashed for _, dashed in pair], [False, True])
            self.assertEqual(len({colour for colour, _ in pair}), 1)
        self.assertEqual(len({pair[0][0] for pair in colours.values()}), 3)
        for scale, axis in ((1, "seconds into the sweep"), (100, "minutes into the sweep")):
            long = replace(sweep, runs=[replace(run, wall_s=run.wall_s * scale)
                                        for run in sweep.runs])
            chart, _ = report_charts.drift([long], ["v"], report_charts.Palette())
            self.assertIn(f">{axis}<", chart)
