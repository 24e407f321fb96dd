"""The one way a string that came from a file, the system or an argument is
shown in text: its control characters escaped visibly (ESC, which starts a
terminal's sequences, BEL, CR, which writes the line over, a tab or newline
that would break a table's line, DEL and the C1 controls), and likewise
the line and paragraph separators and the invisible format characters,
the marks that turn text's direction among them, as \\xNN or \\uNNNN. Files
and JSON keep the exact text; only what is shown is escaped."""

import html
import unicodedata

UNSHOWABLE = ("Cc", "Cf", "Zl", "Zp")


def unshowable(char):
    return unicodedata.category(char) in UNSHOWABLE


def _escape(char):
    code = ord(char)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 \
        else f"\\U{code:08x}"


def escaped(text, keep=frozenset()):
    """text, each such character written as its escape, but those of keep;
    anything else (None, a number) as str() writes it."""
    text = text if isinstance(text, str) else str(text)
    if text.isprintable():
        return text
    return "".join(_escape(char) if unshowable(char) and char not in keep else char
                   for char in text)


def escaped_lines(lines):
    """Each of lines escaped, for output built of whole lines."""
    return [escaped(line) for line in lines]


# XML 1.0, which SVG is, takes no other control character at all.
_MARKUP_KEEPS = frozenset("\n\t")


def markup(text, quote=True):
    """text for HTML and SVG: each such character escaped as escaped()
    does, line breaks and tabs aside, then the markup's own characters."""
    return html.escape(escaped(text, _MARKUP_KEEPS), quote)
