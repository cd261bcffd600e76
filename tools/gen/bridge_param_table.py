"""Generates tests/effect/bridge_param_table.inc: the test oracle of the core
bridge's parameter table, written from the parameter table document and not
from the code under test.

The document is a Markdown file with three tables, found by their headings:
  | code | core call ...          the codes that take one value;
  | code | values | call |        the codes with a count rule or a call of
                                  their own;
  | codes | message and further arguments |   the messages of refused counts.
Every code becomes one row: its count rule, the message (and its arguments)
that refuses a count, the core call it names with the arguments built from the
values v and their count n (scalars; arrays as the offset into the values they
start at; pointer arrays as one entry per pointer; word arrays by value), and
the bridge operations the call cell names (updateOutputMode, setMave).

The bridge departs from the document's call cells in three places, applied
here before the cells are read:
  - arsa and rssa pass min(v[0], 4) as their count (the core uses at most 4
    amounts or sets), rssa through an array of that many pointers;
  - aobs passes null for the channels without a gain row, where the document
    points them at 20 zero words (which the core would read past beyond 20
    bands); the core zeroes the gains of a null row.

A cell the script does not recognise stops it with the code named.

Run from the repository root with the document as the argument:
  python3 tools/gen/bridge_param_table.py PATH/TO/DOCUMENT.md
"""
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUT = "tests/effect/bridge_param_table.inc"

AMENDMENTS = {
    "arsa": [("(v[0], v+1)", "(min(v[0], 4), v+1)")],
    "rssa": [("(v[0], p)", "(min(v[0], 4), p)"),
             ("p an array of v[0] pointers", "p an array of min(v[0], 4) pointers")],
    "aobs": [("the others pointing to 20 zero words", "the others null")],
}


def fail(message):
    sys.exit("bridge_param_table.py: " + message)


def tables(text):
    """Every Markdown table as (header cells, rows of cells)."""
    found, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| ]+\|$", lines[i + 1]):
            header = cells(lines[i])
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            found.append((header, rows))
        else:
            i += 1
    return found


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def table_headed(all_tables, first, second):
    matches = [rows for header, rows in all_tables if header[0] == first and header[1].startswith(second)]
    if len(matches) != 1:
        fail("expected one table headed | %s | %s ..., found %d" % (first, second, len(matches)))
    return matches[0]


def codes_of(cell):
    return re.findall(r"`([a-z]{2,4})`", cell)


def cxx(expression):
    """An arithmetic expression of the document in C++ over v and n."""
    e = expression.replace("·", " * ").replace("min(", "std::min<int64_t>(")
    e = re.sub(r"\bn\b", "v.n", re.sub(r"\s+", " ", e).strip())
    if not re.fullmatch(r"[-+*() ,0-9a-z.:<>_\[\]]*", e):
        fail("unexpected expression " + expression)
    return e


def offset_of(pointer):
    """The offset expression of a pointer into the values: v, v+1, v+1+v[0] ..."""
    p = pointer.replace(" ", "")
    if p == "v":
        return "0"
    if not p.startswith("v+"):
        return None
    return cxx(p[2:].replace("+", " + "))


def split_arguments(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def rule_of(code, text):
    """(kind, a, b) of a values cell."""
    t = text.strip()
    if t == "any":
        return ("kAny", 0, 0)
    m = re.fullmatch(r"exactly (\d+)", t)
    if m:
        return ("kExactly", int(m.group(1)), 0)
    m = re.fullmatch(r"(\d+) to (\d+)", t)
    if m:
        return ("kRange", int(m.group(1)), int(m.group(2)))
    # Any count is accepted; the call cell says what 17 values do.
    if re.fullmatch(r"\d+ to take the profile", t):
        return ("kAny", 0, 0)
    m = re.fullmatch(r"(\d+)·v\[0\] \+ 2, and v\[1\] = (\d+)", t)
    if m and m.group(1) == m.group(2):
        return ("kSets", int(m.group(1)), 0)
    m = re.fullmatch(r"(\d+)·v\[0\] \+ (\d+)", t)
    if m:
        return ("kPerBand", int(m.group(1)), int(m.group(2)))
    if t == "more than v[0], with v[0] not negative":
        return ("kMoreThanFirst", 0, 0)
    if t == "v[0]·(v[1] + 1) + 2":
        return ("kBandRows", 0, 0)
    fail("%s: unknown count rule %r" % (code, text))


def pointer_arrays(code, cell):
    """Pointer and word arrays that a call cell defines by name after the call."""
    arrays = {}
    # bmdt: "with an array of the 8 pointers v, v+10, ..., v+70"
    m = re.search(r"with an array of the (\d+) pointers v, v\+(\d+), …, v\+(\d+)", cell)
    if m:
        count, step = int(m.group(1)), int(m.group(2))
        if step * (count - 1) != int(m.group(3)):
            fail(code + ": pointer list does not step evenly")
        arrays["*"] = [("pointers", str(count), str(count), "%d * i" % step, "null")]
    # rssa: "p an array of COUNT pointers, p[i] = v + 2 + 6·i"
    m = re.search(r"(\w) an array of (.+?) pointers, \1\[i\] = v \+ (.+?)(?:$|;)", cell)
    if m:
        arrays[m.group(1)] = [("pointers", cxx(m.group(2)), cxx(m.group(2)), cxx(m.group(3)), "null")]
    # aobs: "g an array of 12 pointers: g[i] = v + EXPR for the first LIMIT channels, the others null"
    m = re.search(r"(\w) an array of (\d+) pointers: \1\[i\] = v \+ (.+?) for the first (min\(.+?\)) channels, "
                  r"the others null", cell)
    if m:
        arrays[m.group(1)] = [("pointers", m.group(2), cxx(m.group(4)), cxx(m.group(3)), "null")]
    # ceqt: "with arrays of 12: for the first LIMIT channels w[i] = v[EXPR] and q[i] = v + EXPR,
    #        for the others w[i] = 0 and q[i] = null"
    m = re.search(r"with arrays of (\d+): for the first (min\(.+?\)) channels (\w)\[i\] = v\[(.+?)\] and "
                  r"(\w)\[i\] = v \+ (.+?), for the others \3\[i\] = 0 and \5\[i\] = null", cell)
    if m:
        size, used = m.group(1), cxx(m.group(2))
        arrays[m.group(3)] = [("words", size, used, cxx(m.group(4)), "0")]
        arrays[m.group(5)] = [("pointers", size, used, cxx(m.group(6)), "null")]
    return arrays


def call_of(code, cell):
    """(core function or None, C++ statements building the expected arguments, operations)."""
    for old, new in AMENDMENTS.get(code, []):
        if old not in cell:
            fail("%s: the amended text %r is not in the call cell" % (code, old))
        cell = cell.replace(old, new)
    operations = [op for op in ("updateOutputMode", "setMave") if op in cell]
    m = re.match(r"`(vek_cpdp_\w+)(?:\((.*?)\))?`", cell)
    if not m:
        return None, [], operations
    function, argument_text = m.group(1), m.group(2)
    named = pointer_arrays(code, cell)
    statements = []
    if argument_text is None:
        if "*" not in named:
            fail(code + ": a call without arguments needs a pointer list")
        argument_list = ["*"]
    else:
        argument_list = split_arguments(argument_text)
    for argument in argument_list:
        if argument in named:
            for kind, size, used, element, rest in named[argument]:
                method = "pointerRows" if kind == "pointers" else "wordRows"
                statements.append("c.%s(%s, %s, [&](int64_t i) { return %s; });" % (
                    method, size, used, element if kind == "pointers" else "v[%s]" % element))
            continue
        offset = offset_of(argument)
        if offset is not None:
            statements.append("c.valuesFrom(%s);" % offset)
        else:
            statements.append("c.scalar(%s);" % cxx(argument))
    return function, statements, operations


def messages_of(rows):
    """code -> (format, further argument names)."""
    found = {}
    for codes_cell, message_cell in rows:
        m = re.fullmatch(r'"(.+)"(?: with (.+))?', message_cell)
        if not m:
            fail("unreadable message cell " + message_cell)
        further = m.group(2) or ""
        if further == "the code as a decimal integer":
            arguments = ["kCount", "kCode"]
        else:
            arguments = ["kCount", "kName"]
            for name in [a.strip() for a in further.split(",") if a.strip()]:
                arguments.append({"v[0]": "kFirst", "v[1]": "kSecond"}.get(name) or fail("argument " + name))
        for code in codes_of(codes_cell):
            found[code] = (m.group(1), arguments)
    return found


def string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def row_text(code, rule, message, function, statements, operations):
    kind, a, b = rule
    fmt, arguments = message if message else (None, [])
    lines = ["    {%s, {OracleRule::%s, %d, %d}," % (string(code), kind, a, b),
             "     %s," % (string(fmt) if fmt else "nullptr"),
             "     {%s}," % ", ".join("OracleArg::" + x for x in arguments),
             "     %s, {%s}," % (string(function) if function else "nullptr",
                                ", ".join(string(op) for op in operations))]
    if statements:
        uses_values = any(re.search(r"\bv\b", st) for st in statements)
        lines.append("     [](const OracleValues%s) {" % ("& v" if uses_values else "&"))
        lines.append("       OracleCall c;")
        lines += ["       " + s for s in statements]
        lines.append("       return c;")
        lines.append("     }},")
    else:
        lines.append("     [](const OracleValues&) { return OracleCall{}; }},")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    all_tables = tables(text)
    one_value = table_headed(all_tables, "code", "core call")
    ruled = table_headed(all_tables, "code", "values")
    messages = messages_of(table_headed(all_tables, "codes", "message"))

    rows = []
    for code_cell, call_cell in one_value:
        m = re.fullmatch(r"`(vek_cpdp_\w+)`", call_cell)
        if not m:
            fail("one-value row without a setter: " + code_cell)
        for code in codes_of(code_cell):
            rows.append(row_text(code, ("kAny", 0, 0), None, m.group(1), ["c.scalar(v[0]);"], []))
    ruled_codes = 0
    for code_cell, values_cell, call_cell in ruled:
        for code in codes_of(code_cell):
            rule = rule_of(code, values_cell)
            message = messages.get(code)
            if rule[0] != "kAny" and message is None:
                fail(code + ": a count rule without a message")
            function, statements, operations = call_of(code, call_cell)
            rows.append(row_text(code, rule, message, function, statements, operations))
            ruled_codes += 1

    out = ["// Generated by tools/gen/bridge_param_table.py from the parameter table",
           "// document; do not edit. %d codes of one value, %d with a count rule or a" % (len(one_value), ruled_codes),
           "// call of their own: code, count rule, refusal message and its arguments,",
           "// core call, bridge operations, expected arguments.",
           ""]
    out += rows
    with open(os.path.join(ROOT, OUTPUT), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print("wrote %s (%d rows)" % (OUTPUT, len(rows)))


if __name__ == "__main__":
    main()
