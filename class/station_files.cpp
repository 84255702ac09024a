// The class's station, as the browser build made it (class/station/),
// carried inside the program: the build copies its two files into its own
// folder (class/station/take.cmake), and the assembler takes them in whole.
#include "class/web.h"

#define KELVARO_FILE(symbol, path)                                                                                     \
    ".pushsection .rodata\n.balign 16\n.globl " symbol "\n" symbol ":\n.incbin \"" path "\"\n.globl " symbol           \
    "End\n" symbol "End:\n.byte 0\n.popsection\n"

asm(KELVARO_FILE("kelvaroStationJs", KELVARO_STATION_COPY "/kelvaro-station.js"));
asm(KELVARO_FILE("kelvaroStationWasm", KELVARO_STATION_COPY "/kelvaro-station.wasm"));

extern "C" const unsigned char kelvaroStationJs[];
extern "C" const unsigned char kelvaroStationJsEnd[];
extern "C" const unsigned char kelvaroStationWasm[];
extern "C" const unsigned char kelvaroStationWasmEnd[];

const WebFile* findStationFile(std::string_view name)
{
    static const WebFile files[] = {
        {"kelvaro-station.js", "text/javascript; charset=utf-8", kelvaroStationJs,
         static_cast<size_t>(kelvaroStationJsEnd - kelvaroStationJs)},
        {"kelvaro-station.wasm", "application/wasm", kelvaroStationWasm,
         static_cast<size_t>(kelvaroStationWasmEnd - kelvaroStationWasm)},
    };
    for (const WebFile& file : files) {
        if (name == file.name)
            return &file;
    }
    return nullptr;
}
