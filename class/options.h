#pragma once
// kelvaro-class's command line: where it listens, where it keeps the class's
// records, and the certificate that turns on TLS.

#include <cstdint>
#include <string>
#include <vector>

struct ClassOptions {
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 8080;
    std::string store;  // "sqlite:PATH" or a postgresql:// address; empty: the user's data folder
    std::string tlsCert;
    std::string tlsKey;
    std::string name;  // empty: the host's name and the port
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program's name. On failure the error is one
// line saying what was wrong with which option.
bool parseClassOptions(const std::vector<std::string>& arguments, ClassOptions* options, std::string* error);

// "HOST:PORT", with an IPv6 host in brackets ("[::1]:8080"); port 0 asks the
// system for a free one.
bool parseListen(const std::string& text, std::string* host, uint16_t* port, std::string* error);

// The store under the user's data folder, XDG_DATA_HOME or else
// ~/.local/share, in its folder kelvaro: "sqlite:FOLDER/class.sqlite".
// Empty, with the reason, when neither variable gives an absolute folder.
std::string defaultStore(std::string* error);

// A server's name as --name takes it: 1 to 64 printable ASCII characters.
bool serverNameAcceptable(const std::string& name);

// The usage text --help prints.
extern const char classUsage[];
