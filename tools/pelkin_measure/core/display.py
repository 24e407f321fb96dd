"""The one way a string that came from a file, the system or an argument is
shown in text: its control characters escaped visibly (ESC, which starts a
terminal's sequences, BEL, CR, which writes the line over, a tab or newline
that would break a table's line, DEL, the C1 controls and the marks that
turn text's direction), as \\xNN or \\uNNNN. JSON keeps the exact text."""

import unicodedata

# Beside the controls (Cc): the line and paragraph separators, and the
# format marks that reorder what a terminal shows.
_ALSO = frozenset(("Zl", "Zp"))
_DIRECTION = frozenset(chr(code) for code in (*range(0x202A, 0x202F), *range(0x2066, 0x206A),
                                              0x200E, 0x200F, 0x061C))


def _hidden(char):
    return unicodedata.category(char) == "Cc" or char in _DIRECTION \
        or unicodedata.category(char) in _ALSO


def _escape(char):
    code = ord(char)
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def escaped(text):
    """text, each control character written as its escape; anything else
    (None, a number) as str() writes it."""
    text = text if isinstance(text, str) else str(text)
    if text.isprintable():
        return text
    return "".join(_escape(char) if _hidden(char) else char for char in text)


def escaped_lines(lines):
    """Each of lines escaped, for output built of whole lines."""
    return [escaped(line) for line in lines]
