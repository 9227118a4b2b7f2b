"""The host's messages that the console recognises by their exact text.

The console translates some of the host's fixed messages (console/js/
host_texts.js). A message reworded in the host's sources would silently
fall out of that table and reach the page untranslated, so every text of it
must still stand in the sources as a string literal: whole texts as a whole
literal, prefixes at the start of one."""
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "console" / "js" / "host_texts.js"

# A C++ string literal, escapes kept as written.
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def source_literals():
    found = set()
    for path in (ROOT / "src").rglob("*.[ch]pp"):
        text = path.read_text(encoding="utf-8")
        text = re.sub(r"//[^\n]*", "", text)  # comments name texts too
        found.update(LITERAL.findall(text))
    return found


def console_table():
    """(whole texts, prefixes) as the console module declares them."""
    source = TABLE.read_text(encoding="utf-8")

    def block(name, opening, closing):
        match = re.search(r"export const %s = (\%s.*?\%s);" % (name, opening, closing), source, re.S)
        assert match, f"{name} not found in {TABLE}"
        # Both tables are JSON but for a trailing comma.
        return json.loads(re.sub(r",\s*([}\]])", r"\1", match.group(1)))

    whole = list(block("HOST_TEXTS", "{", "}"))
    whole.append(json.loads(re.search(r'export const TIMEOUT_TEXT = ("[^"]*");', source).group(1)))
    prefixes = [prefix for prefix, _key in block("HOST_PREFIXES", "[", "]")]
    return whole, prefixes


def test_every_recognised_text_is_still_sent_by_the_host():
    literals = source_literals()
    whole, prefixes = console_table()
    assert whole and prefixes
    missing = [text for text in whole if text not in literals]
    missing += [prefix for prefix in prefixes if not any(lit.startswith(prefix) for lit in literals)]
    assert missing == [], "texts the console recognises but the host no longer sends"

