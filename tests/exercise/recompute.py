#!/usr/bin/env python3
"""Recomputes every objective's figures from run.csv and compares them with
debrief.json, for a run of a few thousand ticks of the real plant model.

This is a second computation, in another language, that shares nothing with
the station's code but the file formats: it reads the objectives from the
exercise file with its own pattern, the ticks from run.csv, and sums
|TAG - REF| * period in tick order in double precision, as the debrief
defines IAE. Python's floats are the same IEEE doubles and its float()
reads the 17-digit values back exactly, so the figures must agree to the
last bit. The file's numbers for D and REF are chosen exact in binary
(2, 0.5, 60), where float() and the station's parser agree.

usage: recompute.py EXERCISE_CROSSCHECK WORKDIR
"""

import csv
import json
import os
import re
import shutil
import subprocess
import sys

EXERCISE = """\
title Level set-point change with a disturbance
brief Bring the level down to 60 and hold it there.
at 30 set LRC2.SP 60
at 90 set KR 0.18
at 120 mode 1 manual
at 120 set FRC1.MV 40
at 150 rate 10
at 160 mode 1 auto
at 180 rate 20
at 200 rate stop
at 205 rate 2
at 220 rate 20
at 220 note back to full speed
objective step: LRC2.PV within 2 of LRC2.SP from 60 to 120
objective hold: LRC2.PV settles within 0.5 of 60 by 200
objective flow: FRC1.PV within 5 of tag 2 from 0 to 240
objective valve: GV settles within 1 of LRC2.MV by 100
end 240
"""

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


def figures(objective, rows, stopped):
    iae = 0.0
    outside = 0.0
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
            outside += period
            settled = None
            all_in = False
        judged += 1
    if objective["within"]:
        met = judged > 0 and all_in and stopped >= objective["to"]
        settled = None
    else:
        met = settled is not None and settled <= objective["to"] and stopped >= objective["to"]
    return {"name": objective["name"], "met": met, "iae": iae, "max_deviation": largest,
            "seconds_outside": outside, "settled_at": settled}


def main():
    program, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    exercise = os.path.join(work, "exercise.txt")
    with open(exercise, "w", encoding="latin-1") as f:
        f.write(EXERCISE)
    out = os.path.join(work, "out")
    for attempt in (1, 2):
        result = subprocess.run([program, exercise, out], capture_output=True, text=True)
        if result.returncode != 0:
            fail("exercise_crosscheck exited %d: %s" % (result.returncode, result.stderr.strip()))
        with open(os.path.join(out, "debrief.json"), "rb") as f:
            data = f.read()
        if attempt == 1:
            first = data
        elif data != first:
            fail("a second run wrote another debrief.json")

    with open(os.path.join(out, "run.csv"), newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = [dict(zip(header, row)) for row in reader]
    periods = sorted({row["period"] for row in rows})
    if len(rows) < 3000 or periods != ["0.05", "0.1", "0.5"]:
        fail("expected thousands of ticks at all three rates, found %d ticks with periods %s" % (len(rows), periods))

    debrief = json.loads(first)
    expected = [figures(o, rows, 240.0) for o in objectives(EXERCISE, header)]
    if len(expected) != len(debrief["objectives"]):
        fail("%d objectives in the file, %d in the debrief" % (len(expected), len(debrief["objectives"])))
    for mine, theirs in zip(expected, debrief["objectives"]):
        for key in ("name", "met", "iae", "max_deviation", "seconds_outside", "settled_at"):
            if mine[key] != theirs[key]:
                fail("%s: %s is %r in debrief.json, %r from run.csv" % (mine["name"], key, theirs[key], mine[key]))
        print("%-6s met=%-5s iae=%r max_deviation=%r seconds_outside=%r settled_at=%r"
              % (mine["name"], mine["met"], mine["iae"], mine["max_deviation"], mine["seconds_outside"],
                 mine["settled_at"]))
    print("recompute: %d ticks; every figure of debrief.json agrees with run.csv" % len(rows))


main()
