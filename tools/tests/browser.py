"""Headless Chromium driven through the DevTools protocol on a pipe
(--remote-debugging-pipe: commands on its descriptor 3, answers and events
on 4, each a JSON message ended by a NUL byte), with Python's standard
library alone. One browser serves every page a test opens."""

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import time
import zlib

from support import TOOLS  # noqa: F401 (puts the package on the path)
from pelkin_measure.run.runner import end_session, live_processes

FLAGS = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-pipe", "--hide-scrollbars", "--mute-audio",
         # Nothing may reach a network: no name resolves, and a proxy that
         # is not there takes what would still go out.
         "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
         "--window-size=1280,900")


def find_chromium():
    return shutil.which("chromium")


class BrowserError(Exception):
    pass


class Browser:
    """A chromium process group; close() ends it and all its children."""

    def __init__(self, folder, timeout=60):
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # Above 4, so that neither end is overwritten moving the other there.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (commands_read, answers_write)]
        for fd in (commands_read, answers_write):
            os.close(fd)
        commands_read, answers_write = ends
        flags = list(FLAGS) + [f"--user-data-dir={os.path.join(folder, 'profile')}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium refuses to run as root with it
        self.deadline = time.monotonic() + timeout
        self.folder = folder
        self.log = open(os.path.join(folder, "chromium.log"), "w")

        def onto_3_and_4():
            # dup2 leaves the copies open across exec; the rest is close-on-exec.
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)
        try:
            self.process = subprocess.Popen(
                [find_chromium(), *flags, "about:blank"], stdin=subprocess.DEVNULL,
                stdout=self.log, stderr=self.log, preexec_fn=onto_3_and_4,
                # Its crash reports and caches in the folder, not the user's.
                env=dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder,
                         XDG_CACHE_HOME=folder),
                start_new_session=True, close_fds=False)
        finally:
            os.close(commands_read)
            os.close(answers_write)
        self.buffer, self.events, self.next_id = b"", [], 0

    def close(self):
        """Ends chromium and everything it started: its session, and its
        crash handlers, which start sessions of their own but name the
        test's folder."""
        pid = self.process.pid
        try:
            # Asked first, chromium ends its helpers itself.
            self.send("Browser.close")
            exited(pid, 5)
        except (BrowserError, OSError):
            pass
        handlers = self.crash_handlers()
        # Unreaped, its number is still its session's.
        for session in (pid, *handlers):
            end_session(session, 10)
        self.process.wait()
        for descriptor in (self.commands, self.answers):
            os.close(descriptor)
        self.log.close()
        left = [found for session in (pid, *handlers)
                for found in live_processes(session=session)]
        if left:
            raise BrowserError(f"chromium's processes {left} did not end")

    def crash_handlers(self):
        """The processes outside the browser's session that name its folder."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if self.folder.encode() in cmdline.read():
                        found.append(int(entry))
            except OSError:
                continue  # gone meanwhile
        return [pid for pid in found if pid not in live_processes(session=self.process.pid)]

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def receive(self):
        """The next message, within the deadline."""
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise BrowserError("chromium did not answer in time")
            data = os.read(self.answers, 1 << 20)
            if not data:
                raise BrowserError(f"chromium closed its end of the pipe; its log ends:\n"
                                   f"{self.log_tail()}")
            self.buffer += data
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def log_tail(self, lines=5):
        """What chromium said last: why it would not start (no usable
        sandbox, no /dev/shm) is there, not in the pipe."""
        self.log.flush()
        with open(self.log.name, errors="replace") as log:
            return "".join(log.readlines()[-lines:])

    def send(self, method, params=None, session=None):
        """The result of one command; events met meanwhile are kept."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise BrowserError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session):
        """The first event `method` of a session, among those kept or to come."""
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event
            self.events.append(self.receive())


def exited(pid, seconds):
    """Whether the child pid ends within seconds, left unreaped."""
    deadline = time.monotonic() + seconds
    while os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class Page:
    """One tab, which loads one file after another (a tab of its own for
    each costs a renderer's start); what the file loaded last asked of the
    network and said on its console are in requests() and errors()."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(f"{domain}.enable")

    def load(self, url, scripts=True):
        """The file at url loaded, the events of the one before dropped."""
        self.browser.events = [event for event in self.browser.events
                               if event.get("sessionId") != self.session]
        self.send("Emulation.setScriptExecutionDisabled", {"value": not scripts})
        self.send("Page.navigate", {"url": url})
        self.browser.wait_for("Page.loadEventFired", self.session)
        return self

    def send(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def mine(self):
        return [event for event in self.browser.events if event.get("sessionId") == self.session]

    def requests(self):
        """[(URL, why it was blocked or None)] of every request the page made
        but the one for itself."""
        mine = self.mine()
        blocked = {event["params"]["requestId"]: event["params"].get("blockedReason")
                   for event in mine if event["method"] == "Network.loadingFailed"}
        return [(event["params"]["request"]["url"], blocked.get(event["params"]["requestId"]))
                for event in mine if event["method"] == "Network.requestWillBeSent"
                and event["params"]["requestId"] != event["params"]["loaderId"]]

    def errors(self):
        """Console errors, exceptions and the browser's own error entries
        (a blocked fetch among them)."""
        found = []
        for event in self.mine():
            params = event.get("params", {})
            if event["method"] == "Runtime.exceptionThrown":
                found.append(str(params["exceptionDetails"]))
            elif event["method"] == "Runtime.consoleAPICalled" and params["type"] in (
                    "error", "warning", "assert"):
                found.append(str(params["args"]))
            elif event["method"] == "Log.entryAdded" and params["entry"]["level"] in (
                    "error", "warning"):
                found.append(params["entry"]["text"])
        return found

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def hover(self, x, y):
        self.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})

    def screenshot(self):
        # Encoded for speed: a larger file, but a fraction of the time.
        shot = self.send("Page.captureScreenshot", {"format": "png", "optimizeForSpeed": True})
        return base64.b64decode(shot["data"])


def distinct_bytes(png):
    """How many byte values a PNG's pixel data holds: 2 or so for one blank
    colour (its filter bytes and the colour), many for a drawn page."""
    data, position = b"", 8
    while position < len(png):
        length = int.from_bytes(png[position:position + 4], "big")
        kind = png[position + 4:position + 8]
        if kind == b"IDAT":
            data += png[position + 8:position + 8 + length]
        position += 12 + length
    return len(set(zlib.decompress(data)))
