#!/usr/bin/env python3
"""Finds the moment of a Wine run on our own window system: the first tick
after which kelvaro-sim's twenty fields show the texts that the Wine window's
fields showed, then makes our screenshot of that moment with the same
clicks ("0    sec", then "G 4").

  moment.py WINE-FIELDS.txt KELVARO-SIM OURS.png

WINE-FIELDS.txt holds the helper's "fields" lines: client x, y and text.
Prints the tick count. Exit code 0 when found, 1 when no tick up to the
limit shows the same texts, 2 on bad input.
"""

import subprocess
import sys

from picture import FIELDS

TICK_LIMIT = 600


def wineTexts(path):
    """Tag number to text, placing each field by its corner."""
    tags = {(x, y): tag for tag, (x, y, _, _) in enumerate(FIELDS, start=1)}
    texts = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            parts = line.rstrip("\r\n").split(" ", 2)
            if len(parts) < 2:
                continue
            tag = tags.get((int(parts[0]), int(parts[1])))
            if tag is not None:
                texts[tag] = parts[2] if len(parts) == 3 else ""
    if len(texts) != len(FIELDS):
        raise ValueError(f"{path}: found {len(texts)} of the {len(FIELDS)} entry fields")
    return texts


def run(sim, script):
    result = subprocess.run([sim], input=script, capture_output=True, text=True, encoding="latin-1")
    if result.returncode != 0:
        raise ValueError(f"{sim} failed with code {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def main(args):
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    fieldsPath, sim, shot = args
    try:
        wanted = wineTexts(fieldsPath)
        # One run, the fields shown after every tick: "N LABEL TEXT" lines,
        # twenty a tick.
        lines = run(sim, "tick 1\nshow\n" * TICK_LIMIT).splitlines()
        if len(lines) != 20 * TICK_LIMIT:
            raise ValueError(f"{sim} printed {len(lines)} lines for {TICK_LIMIT} ticks, expected {20 * TICK_LIMIT}")
        found = None
        for tick in range(1, TICK_LIMIT + 1):
            shown = {}
            for line in lines[20 * (tick - 1):20 * tick]:
                parts = line.split(" ", 2)
                shown[int(parts[0])] = parts[2] if len(parts) == 3 else ""
            if shown == wanted:
                found = tick
                break
        if found is None:
            print(f"no tick up to {TICK_LIMIT} shows the fields of the Wine run: "
                  + ", ".join(f"{tag} {text}" for tag, text in sorted(wanted.items())))
            return 1
        run(sim, f"tick {found}\nbutton 0    sec\nbutton G 4\nshot {shot}\n")
    except (OSError, ValueError) as error:
        sys.stderr.write(f"moment.py: {error}\n")
        return 2
    print(found)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
