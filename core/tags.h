#pragma once
// The twenty tags: each holds one process value with its limits and the place
// of the entry field that shows it. Tag n is tagTable[n - 1].

#include <cstdint>

using TagHandle = void*;  // opaque here; ui/ stores its field's window handle

struct TagRecord {
    TagHandle hpe;  // entry field of this tag, null until the window creates it
    int32_t xpe;    // field position and size in client pixels
    int32_t ype;
    int32_t lxpe;
    int32_t lype;
    double val;   // current value
    double lval;  // low limit
    double hval;  // high limit
};

constexpr int tagCount = 20;
extern TagRecord tagTable[tagCount];

// The label painted beside tag 1..20's field ("PV=", "SP=", ...); "" for any
// other number.
const char* tagLabel(int tag);

// The name of tag 1..20 in records and exercise files: the loop and the
// label without its "=" ("FRC1.PV", "LRC2.SP"), or "KR" and "GV" for the two
// tank tags; "" for any other number.
const char* tagName(int tag);

// The model's working copy of the tag values, numbered 1..20 like the tags;
// index 0 is unused.
extern double modelVariables[tagCount + 1];

// Puts the table back to its built-in values (every hpe null) and clears the
// model variables.
void resetTagTable();
