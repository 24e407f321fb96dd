"""Where a history is kept, from the URL a user gives.

- No URL: the SQLite file history.sqlite in the user's data directory,
  $XDG_DATA_HOME/pelkin (an absolute XDG_DATA_HOME only: a relative one
  is ignored, as the XDG base directories say), else ~/.local/share/pelkin.
- `postgresql://...` or `postgres://...`: a PostgreSQL database, as libpq
  reads the URL.
- `sqlite:PATH`, `sqlite:///PATH` or a plain path: an SQLite file.

A password never travels in a URL: URLs end up in shell histories, CI
logs and process lists. One there is refused, naming the places libpq
takes it from instead. The URL is shown (`shown`) without any user
information beyond the user's name, and is never written into a result.
"""

import os
from dataclasses import dataclass, field
from urllib.parse import parse_qsl, urlencode, urlsplit

from ..core.failure import MeasureError

SQLITE, POSTGRESQL = "sqlite", "postgresql"
# The history a command uses where its option names none.
ENVIRONMENT = "PELKIN_HISTORY"
DEFAULT_NAME = "history.sqlite"
POSTGRESQL_SCHEMES = ("postgresql", "postgres")
PASSWORD_PLACES = ("a password file (~/.pgpass, or the file PGPASSFILE names) "
                   "or PGPASSWORD")


@dataclass(frozen=True)
class Location:
    """One store: its kind, what its driver opens (a path, a libpq URL)
    and how messages name it."""
    kind: str
    target: str = field(repr=False)
    shown: str
    default: bool = False      # the user's own, whose folder is made if missing


def given_url(option, environ=None):
    """The URL an option gave, else PELKIN_HISTORY's; None for neither
    (which the history's own commands take as the default store, and a
    sweep as no store at all)."""
    environ = os.environ if environ is None else environ
    return option or environ.get(ENVIRONMENT) or None


def data_directory(environ=None):
    """The user's data directory, where the default history lives."""
    environ = os.environ if environ is None else environ
    xdg = environ.get("XDG_DATA_HOME", "")
    if os.path.isabs(xdg):
        return xdg
    home = environ.get("HOME", "")
    if not os.path.isabs(home):
        raise MeasureError("no history URL given and no data directory to keep one in: "
                           "set HOME or XDG_DATA_HOME, or give a URL")
    return os.path.join(home, ".local", "share")


def default_location(environ=None):
    path = os.path.join(data_directory(environ), "pelkin", DEFAULT_NAME)
    return Location(SQLITE, path, path, default=True)


def parse(url, environ=None):
    """The Location a URL names; None or "" for the default one."""
    if not url:
        return default_location(environ)
    scheme, colon, rest = url.partition(":")
    scheme = scheme.lower() if colon else ""
    if scheme in POSTGRESQL_SCHEMES:
        return postgresql_location(url)
    if scheme == SQLITE:
        path = rest[2:] if rest.startswith("//") else rest
        if not path:
            raise MeasureError(f"history {url}: no file named after sqlite:")
        return Location(SQLITE, path, path)
    if colon and rest.startswith("//"):
        raise MeasureError(f"history {shown_url(url)}: not a kind of store pelkin-sweep "
                           "keeps (postgresql://... or an SQLite file's path)")
    return Location(SQLITE, url, url)


def history_file(url):
    """The SQLite file a history URL names, for the check that no output is
    it; None for a server's, or a URL that names none."""
    try:
        location = parse(url)
    except MeasureError:
        return None
    return location.target if location.kind == SQLITE else None


def postgresql_location(url):
    try:
        parts = urlsplit(url)
        parts.port  # noqa: B018  (urlsplit checks the port only when asked)
    except ValueError as error:
        raise MeasureError(f"history {shown_url(url)}: not a URL: {error}") from None
    shown = shown_url(url)
    query = [key.lower() for key, _ in parse_qsl(parts.query, keep_blank_values=True)]
    if parts.password is not None or "password" in query:
        raise MeasureError(f"history {shown}: a password in the URL is refused; "
                           f"give it through {PASSWORD_PLACES}")
    return Location(POSTGRESQL, url, shown)


def shown_url(url):
    """url without a password, in its user information or its query, for
    messages."""
    try:
        parts = urlsplit(url)
        query = parse_qsl(parts.query, keep_blank_values=True)
    except ValueError:
        return url.rpartition("@")[2]
    kept = [(key, value) for key, value in query if key.lower() != "password"]
    if parts.password is None and len(kept) == len(query):
        return url
    user = parts.username or ""
    host = parts.netloc.rpartition("@")[2]
    return parts._replace(netloc=f"{user}@{host}" if user else host,
                          query=urlencode(kept)).geturl()
