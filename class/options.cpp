/*
 * Turns the command line into ClassOptions, and supplies the usage text and the default store.
 * parseClassOptions goes through the arguments once, splits each into a name and a value, and has
 * the value checked before it is kept. A refusal leaves one sentence in *error and returns false,
 * which main turns into exit status 2. The default store is not filled in here: main asks
 * defaultStore for it after --help and --version have been answered, so those two work without a
 * home folder.
 */
#include "class/options.h"

#include <charconv>
#include <cstdlib>

#include "language/words.h"

// Names, defaults and exit statuses are repeated here by hand; a change to the parser, to
// defaultStore or to main's statuses needs one here too.
const char classUsage[] = "usage: kelvaro-class [--listen HOST:PORT] [--store STORE] [--name NAME]\n"
                          "                     [--tls-cert FILE --tls-key FILE]\n"
                          "       kelvaro-class --help | --version\n"
                          "\n"
                          "Serves a class: the trainee's page at /, the instructor's at /instructor.\n"
                          "\n"
                          "  --listen HOST:PORT  the address to listen on (default 127.0.0.1:8080);\n"
                          "                      port 0 takes a free one, and the address says which\n"
                          "  --store STORE       sqlite:PATH, a file of its own, or postgresql://...,\n"
                          "                      a database that several servers may share (its\n"
                          "                      password best in PGPASSWORD or ~/.pgpass); default\n"
                          "                      sqlite:$XDG_DATA_HOME/kelvaro/class.sqlite, or under\n"
                          "                      ~/.local/share when XDG_DATA_HOME is not set\n"
                          "  --name NAME         this server's name on the store (default: the host's\n"
                          "                      name and the port); it carries on the classes it\n"
                          "                      opened, after a restart too, and shows the others\n"
                          "  --tls-cert FILE     the certificate chain (PEM), with --tls-key: the\n"
                          "  --tls-key FILE      pages and sockets go over TLS only\n"
                          "\n"
                          "At start it prints the trainee's and the instructor's addresses; while no\n"
                          "instructor has a password, the instructor's address carries a one-time\n"
                          "token with which the first one is set.\n"
                          "\n"
                          "Exit status: 0 once stopped by SIGINT or SIGTERM; 2 for a wrong command\n"
                          "line; 1 when it cannot start (the store, the address, the certificate),\n"
                          "each with one line on standard error.\n";

// Writes *host and *port only when the whole text has passed. "[::1]:8080" gives the host ::1,
// without its brackets, and the port 8080.
bool parseListen(const std::string& text, std::string* host, uint16_t* port, std::string* error)
{
    const auto wrong = [&](const char* why) {
        *error = "--listen takes HOST:PORT, not " + ::quoted(text) + ": " + why;
        return false;
    };
    // The last colon, since an IPv6 address has colons of its own.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return wrong("no port");
    std::string name = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Without brackets, "::1:8080" could be an address alone or an address and a port, so it is
    // refused. "[]:80" comes out of the brackets empty and is refused as having no host.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    else if (name.find(':') != std::string::npos)
        return wrong("an IPv6 address goes in brackets");
    if (name.empty())
        return wrong("no host");
    for (const char c : name) {
        // The cast keeps bytes from 0x80 up from counting as negative, and so as control
        // characters, where char is signed.
        if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']' || c == '/' || c == 0x7f)
            return wrong("the host has a character no address has");
    }
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars stops at the first character that is no digit, so "80x" is caught by next != end.
    // The range is checked before the cast below, which would turn 70000 into 4464.
    const auto [next, fault] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || fault != std::errc() || next != end || digits[0] == '+' || value > 65535)
        return wrong("the port is a number from 0 to 65535");
    *host = name;
    *port = static_cast<uint16_t>(value);
    return true;
}

// Gives an empty string, with the reason in *error, when no folder is found. main relies on the
// form of the result: the "sqlite:" prefix, then an absolute path.
std::string defaultStore(std::string* error)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // A relative or empty XDG_DATA_HOME counts as not set, and HOME is tried instead.
    if (data != nullptr && data[0] == '/') {
        folder = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            *error = "no --store given, and neither XDG_DATA_HOME nor HOME names a folder to keep it in";
            return {};
        }
        folder = std::string(home) + "/.local/share";
    }
    return "sqlite:" + folder + "/kelvaro/class.sqlite";
}

// The length is in bytes, and only ASCII from space to ~ passes. A byte of a UTF-8 letter fails
// whether char is signed (below the space) or unsigned (above ~).
bool serverNameAcceptable(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

namespace {

// Looks at the form only and opens nothing. "sqlite:" alone is 7 characters long and is refused
// for want of a path.
bool storeWellFormed(const std::string& store, std::string* error)
{
    if (store.rfind("sqlite:", 0) == 0 && store.size() > 7)
        return true;
    if (store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0)
        return true;
    // The text may hold a password; it is not repeated.
    *error = "--store takes sqlite:PATH or postgresql://...";
    return false;
}

}  // namespace

// Expects fresh options, since a name or TLS file already in them would count as given. It stops
// at the first fault, and what was read before it stays in *options.
bool parseClassOptions(const std::vector<std::string>& arguments, ClassOptions* options, std::string* error)
{
    // Flags, because --listen has a default, so its fields cannot tell whether it was given.
    bool listenGiven = false;
    bool storeGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help") {
            options->help = true;
            continue;
        }
        if (argument == "--version") {
            options->version = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        const size_t equals = argument.find('=');
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        // Comes before a value is looked for, so that an unknown last argument is called unknown,
        // not short of a value.
        if (name != "--listen" && name != "--store" && name != "--tls-cert" && name != "--tls-key" &&
            name != "--name") {
            *error = "unknown option " + ::quoted(argument) + " (--help lists them)";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = name + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, and the loop then skips it: "--name
            // --help" names the server "--help".
            value = arguments[++i];
        }
        if (name == "--listen") {
            if (listenGiven) {
                *error = "--listen given twice";
                return false;
            }
            listenGiven = true;
            if (!parseListen(value, &options->listenHost, &options->listenPort, error))
                return false;
        } else if (name == "--name") {
            // An empty name is refused below, so a name that is not empty means the option was
            // given before.
            if (!options->name.empty()) {
                *error = "--name given twice";
                return false;
            }
            if (!serverNameAcceptable(value)) {
                *error = "--name takes 1 to 64 printable characters, not " + ::quoted(value);
                return false;
            }
            options->name = value;
        } else if (name == "--store") {
            if (storeGiven) {
                *error = "--store given twice";
                return false;
            }
            storeGiven = true;
            if (!storeWellFormed(value, error))
                return false;
            options->store = value;
        } else {
            std::string& file = name == "--tls-cert" ? options->tlsCert : options->tlsKey;
            if (!file.empty()) {
                *error = name + " given twice";
                return false;
            }
            // An empty file name would look like an option not given, both to the check for a
            // repeat and to the one for the pair.
            if (value.empty()) {
                *error = name + " needs a file";
                return false;
            }
            file = value;
        }
    }
    // Waits for the end of the loop because the two may come in either order. Both or neither
    // pass.
    if (options->tlsCert.empty() != options->tlsKey.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}
