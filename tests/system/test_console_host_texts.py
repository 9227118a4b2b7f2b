"""The host's messages that the console recognises by their exact text.

The console translates some of the host's fixed messages (console/js/
host_texts.js). Every text the host shows stands once, under a name, in its
message catalogue (src/common/messages.hpp). A message reworded there would
silently fall out of the console's table and reach the page untranslated, so
every text of the table must be a text of the catalogue: whole texts whole,
prefixes at the start of one. And a text written again outside the
catalogue could be reworded on its own, so none is."""
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "console" / "js" / "host_texts.js"
CATALOGUE = ROOT / "src" / "common" / "messages.hpp"

# A C++ string literal, escapes kept as written.
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# One named text: adjacent literals up to the semicolon.
ENTRY = re.compile(r"inline constexpr const char\* (\w+) =((?:\s*\"(?:[^\"\\\n]|\\.)*\")+);")


def without_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def unescaped(literal):
    # The catalogue's texts use no escapes beyond those JSON shares.
    return json.loads('"%s"' % literal)


def catalogue():
    """{name: text} as src/common/messages.hpp declares them."""
    source = without_comments(CATALOGUE.read_text(encoding="utf-8"))
    texts = {}
    for name, literals in ENTRY.findall(source):
        assert name not in texts, f"{name} declared twice"
        texts[name] = "".join(unescaped(lit) for lit in LITERAL.findall(literals))
    return texts


def console_table():
    """(whole texts, prefixes, timeout text) as the console module declares them."""
    source = TABLE.read_text(encoding="utf-8")

    def block(name, opening, closing):
        match = re.search(r"export const %s = (\%s.*?\%s);" % (name, opening, closing), source, re.S)
        assert match, f"{name} not found in {TABLE}"
        # Both tables are JSON but for a trailing comma.
        return json.loads(re.sub(r",\s*([}\]])", r"\1", match.group(1)))

    whole = list(block("HOST_TEXTS", "{", "}"))
    prefixes = [prefix for prefix, _key in block("HOST_PREFIXES", "[", "]")]
    timeout = json.loads(re.search(r'export const TIMEOUT_TEXT = ("[^"]*");', source).group(1))
    return whole, prefixes, timeout


def test_the_catalogue_is_read_whole():
    texts = catalogue()
    # Every declaration of a text is one the pattern above understood.
    declared = re.findall(r"inline constexpr const char\* \w+ =", CATALOGUE.read_text(encoding="utf-8"))
    assert len(texts) == len(declared) and all(texts.values())
    assert texts["NETWORK_MODE_OFF"] == "请先开启联网"
    assert texts["UPDATE_NO_HANDOFF_POSIX"].endswith("Tavix LAN Control")


def test_every_recognised_text_is_in_the_catalogue():
    texts = catalogue()
    known = set(texts.values())
    whole, prefixes, timeout = console_table()
    assert whole and prefixes
    missing = [text for text in whole if text not in known]
    missing += [prefix for prefix in prefixes if not any(text.startswith(prefix) for text in known)]
    assert missing == [], "texts the console recognises but the host no longer sends"
    assert timeout == texts["TIMEOUT"]


def test_no_catalogue_text_is_written_again_in_the_sources():
    known = set(catalogue().values())
    copies = []
    for path in sorted((ROOT / "src").rglob("*.[ch]pp")):
        if path == CATALOGUE:
            continue
        for literal in LITERAL.findall(without_comments(path.read_text(encoding="utf-8"))):
            if literal in known:
                copies.append(f"{path.relative_to(ROOT)}: {literal}")
    assert copies == [], "texts written outside src/common/messages.hpp"
