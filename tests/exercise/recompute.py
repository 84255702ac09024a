#!/usr/bin/env python3
"""Recomputes every objective's figures from run.csv and compares them with
debrief.json, for runs of the real station under kelvaro-sim.

This is a second computation, in another language, that shares nothing with
the station's code but the file formats: it reads the objectives and the
end from the exercise file with its own patterns, the ticks from run.csv,
and sums |TAG - REF| * period in tick order in double precision, as the
debrief defines IAE; the seconds outside the band are the whole
milliseconds of those ticks, summed as integers and then divided by 1000. Python's floats are the same IEEE doubles and its
float() reads the 17-digit values back exactly, so the figures must agree
to the last bit. The files' numbers for D and REF are whole or exact in
binary (2, 0.5, 60), where float() and the station's parser agree.

usage: recompute.py [--all-rates] EXERCISE OUTDIR [OUTDIR...]
  --all-rates  the run must hold thousands of ticks at each of the three rates
"""

import csv
import json
import os
import re
import sys

OBJECTIVE = re.compile(
    r"^objective (?P<name>[^:]+): (?P<tag>\S+) (?:within (?P<d1>\S+) of (?P<ref1>tag \S+|\S+) from (?P<t1>\S+) to (?P<t2>\S+)"
    r"|settles within (?P<d2>\S+) of (?P<ref2>tag \S+|\S+) by (?P<t>\S+))$")


def fail(message):
    print("recompute: FAIL " + message, file=sys.stderr)
    sys.exit(1)


def column(header, word):
    """The CSV column of a tag given by number or by name."""
    names = header[1:21]
    if word.isdigit():
        return names[int(word) - 1]
    if word not in names:
        fail("unknown tag " + word)
    return word


def objectives(text, header):
    found = []
    for line in text.splitlines():
        if not line.startswith("objective "):
            continue
        m = OBJECTIVE.match(line)
        if not m:
            fail("cannot read " + line)
        within = m.group("d1") is not None
        ref = m.group("ref1") if within else m.group("ref2")
        if ref.startswith("tag "):
            reference = ("tag", column(header, ref[4:]))
        elif ref[0].isalpha():
            reference = ("tag", column(header, ref))
        else:
            reference = ("value", float(ref))
        found.append({
            "name": m.group("name"),
            "within": within,
            "tag": column(header, m.group("tag")),
            "band": float(m.group("d1") if within else m.group("d2")),
            "reference": reference,
            "from": float(m.group("t1")) if within else 0.0,
            "to": float(m.group("t2") if within else m.group("t")),
        })
    return found


def millis(text):
    """A time of run.csv ("0.05", "61.35") as whole milliseconds, read as
    decimal text, not as a double."""
    whole, _, fraction = text.partition(".")
    return int(whole) * 1000 + int((fraction + "000")[:3])


def figures(objective, rows, stopped):
    iae = 0.0
    outside = 0
    largest = None
    settled = None
    judged = 0
    all_in = True
    for row in rows:
        time = float(row["time"])
        if objective["within"] and not objective["from"] <= time <= objective["to"]:
            continue
        kind, ref = objective["reference"]
        reference = float(row[ref]) if kind == "tag" else ref
        deviation = abs(float(row[objective["tag"]]) - reference)
        period = float(row["period"])
        iae += deviation * period
        largest = deviation if largest is None else max(largest, deviation)
        if deviation <= objective["band"]:
            if settled is None:
                settled = time
        else:
            outside += millis(row["period"])
            settled = None
            all_in = False
        judged += 1
    if objective["within"]:
        met = judged > 0 and all_in and stopped >= objective["to"]
        settled = None
    else:
        met = settled is not None and settled <= objective["to"] and stopped >= objective["to"]
    # Seconds outside are whole milliseconds summed, then divided, as the
    # debrief has them.
    return {"name": objective["name"], "met": met, "iae": iae, "max_deviation": largest,
            "seconds_outside": outside / 1000, "settled_at": settled}


def end_of(text):
    for line in text.splitlines():
        if line.startswith("end "):
            return float(line[4:])
    fail("the exercise has no end line")


def check(text, folder, all_rates):
    with open(os.path.join(folder, "run.csv"), newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = [dict(zip(header, row)) for row in reader]
    periods = sorted({row["period"] for row in rows})
    if all_rates and (len(rows) < 3000 or periods != ["0.05", "0.1", "0.5"]):
        fail("%s: expected thousands of ticks at all three rates, found %d ticks with periods %s"
             % (folder, len(rows), periods))
    with open(os.path.join(folder, "debrief.json"), "rb") as f:
        debrief = json.loads(f.read())
    expected = [figures(o, rows, end_of(text)) for o in objectives(text, header)]
    if len(expected) != len(debrief["objectives"]):
        fail("%s: %d objectives in the file, %d in the debrief" % (folder, len(expected), len(debrief["objectives"])))
    for mine, theirs in zip(expected, debrief["objectives"]):
        for key in ("name", "met", "iae", "max_deviation", "seconds_outside", "settled_at"):
            if mine[key] != theirs[key]:
                fail("%s: %s: %s is %r in debrief.json, %r from run.csv"
                     % (folder, mine["name"], key, theirs[key], mine[key]))
        print("%s: %-10s met=%-5s iae=%r max_deviation=%r seconds_outside=%r settled_at=%r"
              % (folder, mine["name"], mine["met"], mine["iae"], mine["max_deviation"], mine["seconds_outside"],
                 mine["settled_at"]))
    print("recompute: %s: %d ticks; every figure of debrief.json agrees with run.csv" % (folder, len(rows)))


def main():
    arguments = sys.argv[1:]
    all_rates = bool(arguments) and arguments[0] == "--all-rates"
    if all_rates:
        arguments = arguments[1:]
    if len(arguments) < 2:
        fail("usage: recompute.py [--all-rates] EXERCISE OUTDIR [OUTDIR...]")
    with open(arguments[0], encoding="latin-1") as f:
        text = f.read()
    for folder in arguments[1:]:
        check(text, folder, all_rates)


main()
