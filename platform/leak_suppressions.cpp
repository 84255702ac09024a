// What the leak checker of sanitized builds overlooks: fontconfig 2.14 loses
// a few hundred bytes while parsing its configuration, once per process, and
// libdbus, which SDL 2.26 opens and never shuts down, its connection buffer.
// Only sanitized builds compile this file, into each program that uses the
// window system.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
