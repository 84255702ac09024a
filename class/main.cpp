// kelvaro-class: the instructor's server for a class of trainees.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "class/options.h"
#include "class/server.h"

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Returns the code so that main can end with it in one statement. Standard output is flushed
// first, so that lines already printed come before the error when both go to one place.
int fail(const std::string& message, int code)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kelvaro-class: %s\n", message.c_str());
    return code;
}

// Makes the folder and those above it that are missing, for their owner only.
bool makeFolders(const std::string& folder, std::string* error)
{
    // The search starts past the leading slash: /a/b/c makes /a, then /a/b, and at the end of the
    // text, where find gives npos, the whole path.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, slash);
        // A folder that is already there keeps its mode; 0700 goes to the new ones.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// A class of many trainees needs a descriptor for each; the soft limit is
// raised as far as the hard one allows.
void raiseDescriptorLimit()
{
    // A failure here is ignored: the server then runs with the limit it was started with.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ClassOptions options;
    std::string error;
    if (!parseClassOptions(arguments, &options, &error))
        return fail(error, exitUsage);
    // Parsing has gone through the whole line by now, so a wrong argument after --help still ends
    // with status 2.
    if (options.help) {
        std::fputs(classUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kelvaro-class %s\n", KELVARO_VERSION);
        return 0;
    }
    if (options.store.empty()) {
        options.store = defaultStore(&error);
        if (options.store.empty())
            return fail(error, exitFailure);
        // Drops the 7 characters of "sqlite:", with which defaultStore begins its result. What is
        // left is an absolute path, so the search for its last slash succeeds. The folders are
        // made for the default store only, not for one named by --store.
        const std::string path = options.store.substr(7);
        if (!makeFolders(path.substr(0, path.rfind('/')), &error))
            return fail(error, exitFailure);
    }

    // A peer that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    ServerConfig config;
    config.host = options.listenHost;
    config.port = options.listenPort;
    config.store = options.store;
    config.tlsCert = options.tlsCert;
    config.tlsKey = options.tlsKey;
    config.name = options.name;
    config.handleSignals = true;
    try {
        ClassServer server(config);
        const std::string token = server.firstPasswordToken();
        // Name and address are asked of the server, not taken from the options: with port 0 the
        // options do not say which port was taken.
        std::printf("kelvaro-class: %s serves its classes\n", server.name().c_str());
        std::printf("kelvaro-class: trainees: %s/\n", server.address().c_str());
        if (token.empty())
            std::printf("kelvaro-class: instructor: %s/instructor\n", server.address().c_str());
        else
            std::printf("kelvaro-class: instructor: %s/instructor#token=%s (sets the first password, once)\n",
                        server.address().c_str(), token.c_str());
        // Into a pipe or a file, standard output is buffered, and the addresses would stay unseen
        // while run() serves.
        std::fflush(stdout);
        server.run();
        // Read once run() has returned. Writes left over make the status 1 instead of 0, with a
        // count for each kind, in the map's sorted order.
        const std::vector<StoreWrite>& left = server.unwritten();
        if (!left.empty()) {
            std::map<std::string, size_t> kinds;
            for (const StoreWrite& write : left)
                ++kinds[writeKind(write)];
            std::string list;
            for (const auto& [kind, count] : kinds)
                list += (list.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
            return fail("stopped with " + std::to_string(left.size()) + " writes the store did not take (" + list +
                            "); they are lost",
                        exitFailure);
        }
    } catch (const StartError& failure) {
        return fail(failure.what(), exitFailure);
    }
    std::fprintf(stderr, "kelvaro-class: stopped\n");
    return 0;
}
