#!/usr/bin/env python3
"""Recomputes every figure of debrief.json from run.csv and compares them, for
runs of the real station under kelvaro-sim: each objective's verdict, IAE,
largest deviation, seconds outside and settling time, and each warning's
count and seconds.

This is a second computation, in another language, that shares nothing with
the station's code but the file formats: it reads the objectives, the
warnings, the named events and their triggers and the end from the exercise
file with its own patterns, the ticks from run.csv, and sums the deviation
times the period in tick order in double precision, as the debrief defines
IAE; the seconds outside the band (and a warning's seconds) are the whole
milliseconds of those ticks, summed as integers and then divided by 1000.
Python's floats are the same IEEE doubles and its float() reads the
17-digit values back exactly, so the figures must agree to the last bit.
The files' numbers for D and REF are whole or exact in binary (2, 0.5, 60),
where float() and the station's parser agree.

The one input not in run.csv is when each named event started, which the
instructor's hand or a trigger decided: that is read from debrief.json's
timeline, where the trigger's line or "trigger NAME" stands. A trigger by a
condition is checked against run.csv as well: its event starts at the timer
message after the first tick at which the condition had held long enough,
50 ms later on the virtual clock.

usage: recompute.py [--all-rates] EXERCISE OUTDIR [OUTDIR...]
  --all-rates  the run must hold thousands of ticks at each of the three rates
"""

import csv
import json
import os
import re
import sys

REF = r"(?:tag \S+|\S+)"
OBJECTIVE = re.compile(
    r"^objective (?P<name>[^:]+): (?P<tag>\S+) (?:"
    r"within (?P<d1>\S+) of (?P<ref1>" + REF + r") from (?P<t1>\S+) to (?P<t2>\S+)"
    r"|settles within (?P<d2>\S+) of (?P<ref2>" + REF + r")(?: from (?P<t0>\S+))? by (?P<t>\S+)"
    r"|(?P<side>below|above) (?P<ref3>" + REF + r") from (?P<t3>\S+) to (?P<t4>\S+)"
    r"|never (?P<never>above|below) (?P<ref4>" + REF + r"))$")
WARNING = re.compile(
    r"^warn (?P<name>[^:]+): (?P<tag>\S+) (?:(?P<side>above|below) (?P<ref1>" + REF + r")"
    r"|outside (?P<d>\S+) of (?P<ref2>" + REF + r"))$")
TRIGGER = re.compile(
    r"^trigger (?P<name>.+?) (?:at (?P<at>\S+)"
    r"|when (?P<tag>\S+) (?P<side>above|below) (?P<ref>\S+)(?: for (?P<hold>\S+))?)$")


def fail(message):
    print("recompute: FAIL " + message, file=sys.stderr)
    sys.exit(1)


def millis(text):
    """A time as whole milliseconds ("0.05", "61.35", "90"), read as decimal
    text, not as a double."""
    whole, _, fraction = text.partition(".")
    return int(whole) * 1000 + int((fraction + "000")[:3])


def column(header, word):
    """The CSV column of a tag given by number or by name."""
    names = header[1:21]
    if word.isdigit():
        return names[int(word) - 1]
    if word not in names:
        fail("unknown tag " + word)
    return word


def reference(header, ref):
    if ref.startswith("tag "):
        return ("tag", column(header, ref[4:]))
    if ref[0].isalpha():
        return ("tag", column(header, ref))
    return ("value", float(ref))


def read_exercise(text, header):
    """The objectives, warnings and triggers, each with the named event whose
    block holds it (None for the file's own), and the end."""
    objectives, warnings, triggers = [], [], []
    block = None
    end = None
    for line in text.splitlines():
        if line.startswith("event "):
            block = line[6:]
        elif line == "done":
            block = None
        elif line.startswith("end "):
            end = millis(line[4:])
        elif line.startswith("objective "):
            m = OBJECTIVE.match(line)
            if not m:
                fail("cannot read " + line)
            o = {"name": m.group("name"), "event": block, "tag": column(header, m.group("tag")), "band": 0.0}
            if m.group("d1") is not None:
                o.update(kind="within", band=float(m.group("d1")), ref=reference(header, m.group("ref1")),
                         start=millis(m.group("t1")), stop=millis(m.group("t2")))
            elif m.group("d2") is not None:
                o.update(kind="settles", band=float(m.group("d2")), ref=reference(header, m.group("ref2")),
                         start=millis(m.group("t0") or "0"), by=millis(m.group("t")))
            elif m.group("side") is not None:
                o.update(kind=m.group("side"), ref=reference(header, m.group("ref3")), start=millis(m.group("t3")),
                         stop=millis(m.group("t4")))
            else:
                # "never above" keeps the tag below, "never below" above.
                o.update(kind="below" if m.group("never") == "above" else "above",
                         ref=reference(header, m.group("ref4")), start=0, stop=None)
            objectives.append(o)
        elif line.startswith("warn "):
            m = WARNING.match(line)
            if not m:
                fail("cannot read " + line)
            w = {"name": m.group("name"), "event": block, "tag": column(header, m.group("tag"))}
            if m.group("side") is not None:
                w.update(kind="above" if m.group("side") == "below" else "below", band=0.0,
                         ref=reference(header, m.group("ref1")))
            else:
                w.update(kind="within", band=float(m.group("d")), ref=reference(header, m.group("ref2")))
            warnings.append(w)
        elif line.startswith("trigger "):
            m = TRIGGER.match(line)
            if not m:
                fail("cannot read " + line)
            triggers.append({"name": m.group("name"), "text": line, "tag": m.group("tag"), "side": m.group("side"),
                             "ref": m.group("ref"), "hold": millis(m.group("hold") or "0")})
    if end is None:
        fail("the exercise has no end line")
    return objectives, warnings, triggers, end


def deviation(limit, row):
    """How far the tick lies outside the limit, as the debrief defines it,
    and whether it keeps the limit."""
    kind, ref = limit["ref"]
    reference_value = float(row[ref]) if kind == "tag" else ref
    value = float(row[limit["tag"]])
    if limit["kind"] in ("within", "settles"):
        d = abs(value - reference_value)
        return d, d <= limit["band"]
    past = value - reference_value if limit["kind"] == "below" else reference_value - value
    d = past if past > 0 else 0.0
    return d, d == 0.0


def figures(objective, rows, starts, stopped, end):
    event = objective["event"]
    started = event is None or event in starts
    base = starts.get(event, 0) if event is not None else 0
    if objective["kind"] == "settles":
        first, last, due = base + objective["start"], None, base + objective["by"]
    elif objective["stop"] is None:
        first, last, due = base, end, end
    else:
        first, last, due = base + objective["start"], base + objective["stop"], base + objective["stop"]
    iae = 0.0
    outside = 0
    largest = None
    settled = None
    judged = 0
    all_in = True
    for row in rows if started else []:
        time = millis(row["time"])
        if time < first or (last is not None and time > last):
            continue
        d, inside = deviation(objective, row)
        iae += d * float(row["period"])
        largest = d if largest is None else max(largest, d)
        if inside:
            if settled is None:
                settled = time
        else:
            outside += millis(row["period"])
            settled = None
            all_in = False
        judged += 1
    if objective["kind"] == "settles":
        met = started and settled is not None and settled <= due and stopped >= due
    else:
        met = started and judged > 0 and all_in and stopped >= due
        settled = None
    return {"name": objective["name"], "met": met, "iae": iae, "max_deviation": largest,
            "seconds_outside": outside / 1000, "settled_at": None if settled is None else settled / 1000}


def warning_figures(warning, rows, starts):
    event = warning["event"]
    count, held, holding = 0, 0, False
    for row in rows:
        time = millis(row["time"])
        holds = (event is None or (event in starts and time >= starts[event])) and not deviation(warning, row)[1]
        if holds and not holding:
            count += 1
        if holds:
            held += millis(row["period"])
        holding = holds
    return {"name": warning["name"], "count": count, "seconds": held / 1000}


def event_starts(triggers, timeline, rows, folder):
    """Each named event's start: the first timeline entry that names one of
    its triggers or its trigger by hand. A condition's start is checked
    against the ticks."""
    starts = {}
    names = {t["name"] for t in triggers}
    for entry in timeline:
        text = entry["text"]
        for trigger in triggers:
            name = trigger["name"]
            if name in starts:
                continue
            if (entry["kind"] == "event" and text == trigger["text"]) or \
               (entry["kind"] == "instructor" and text == "trigger " + name):
                starts[name] = millis(str(entry["time"]))
                if entry["kind"] == "event" and trigger["tag"] is not None:
                    check_condition(trigger, rows, starts[name], folder)
    for entry in timeline:
        if entry["kind"] == "instructor" and entry["text"].startswith("trigger "):
            name = entry["text"][8:]
            if name not in names and name not in starts:
                starts[name] = millis(str(entry["time"]))
    return starts


def check_condition(trigger, rows, start, folder):
    tag = column(HEADER, trigger["tag"])
    ref = reference(HEADER, trigger["ref"])
    since = None
    for row in rows:
        time = millis(row["time"])
        value = float(row[tag])
        limit = float(row[ref[1]]) if ref[0] == "tag" else ref[1]
        holds = value > limit if trigger["side"] == "above" else value < limit
        since = (since if since is not None else time) if holds else None
        if since is not None and time - since >= trigger["hold"]:
            if start != time + 50:
                fail("%s: %s: the condition had held long enough at %s s, so the event starts at the next timer "
                     "message, %s s; debrief.json has it at %s s"
                     % (folder, trigger["text"], time / 1000, (time + 50) / 1000, start / 1000))
            return
    fail("%s: %s: the condition never held long enough in run.csv, yet the event started" % (folder, trigger["text"]))


HEADER = []


def check(text, folder, all_rates):
    global HEADER
    with open(os.path.join(folder, "run.csv"), newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = [dict(zip(header, row)) for row in reader]
    HEADER = header
    periods = sorted({row["period"] for row in rows})
    if all_rates and (len(rows) < 3000 or periods != ["0.05", "0.1", "0.5"]):
        fail("%s: expected thousands of ticks at all three rates, found %d ticks with periods %s"
             % (folder, len(rows), periods))
    with open(os.path.join(folder, "debrief.json"), "rb") as f:
        debrief = json.loads(f.read())
    objectives, warnings, triggers, end = read_exercise(text, header)
    starts = event_starts(triggers, debrief["timeline"], rows, folder)
    # The run lasted to the end unless the debrief's page says otherwise; a
    # run stopped early is not recomputed here.
    expected = [figures(o, rows, starts, end, end) for o in objectives]
    if len(expected) != len(debrief["objectives"]):
        fail("%s: %d objectives in the file, %d in the debrief" % (folder, len(expected), len(debrief["objectives"])))
    for mine, theirs in zip(expected, debrief["objectives"]):
        for key in ("name", "met", "iae", "max_deviation", "seconds_outside", "settled_at"):
            if mine[key] != theirs[key]:
                fail("%s: %s: %s is %r in debrief.json, %r from run.csv"
                     % (folder, mine["name"], key, theirs[key], mine[key]))
        print("%s: %-12s met=%-5s iae=%r max_deviation=%r seconds_outside=%r settled_at=%r"
              % (folder, mine["name"], mine["met"], mine["iae"], mine["max_deviation"], mine["seconds_outside"],
                 mine["settled_at"]))
    counted = [warning_figures(w, rows, starts) for w in warnings]
    if counted != debrief.get("warnings", []) and (counted or "warnings" in debrief):
        fail("%s: the warnings are %r in debrief.json, %r from run.csv" % (folder, debrief.get("warnings"), counted))
    for w in counted:
        print("%s: warning %-12s count=%d seconds=%r" % (folder, w["name"], w["count"], w["seconds"]))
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
