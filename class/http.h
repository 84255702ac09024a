#pragma once
// A request and a response as the server's logic sees them, without the
// HTTP library: the network side (class/session.h) fills one in and writes
// the other out.

#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::string host;    // the Host header
    std::string origin;  // the Origin header, empty when absent
    std::string cookie;
    std::string csrf;  // the X-CSRF-Token header
    std::string contentType;
    std::string body;
    std::string address;  // the client's IP address
    bool tls = false;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Content-Disposition
    // A Content-Security-Policy of its own in place of securityHeaders'
    // one; empty for that one.
    std::string policy;
};

// What every response carries, the network side's own refusals too: scripts
// from the server's own files only (never inline, so text that slipped into
// a page cannot run), no framing, no guessing of types, no referrer.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

// The trainee's page runs the station, WebAssembly, which its policy must
// let the browser compile; still no script but the server's own files.
extern const char stationPagePolicy[];
// A debrief page stands alone: its style inline, no script at all.
extern const char debriefPagePolicy[];

// The largest body of any request but an exercise's upload.
constexpr size_t largestRequestBody = 16384;

// The path of a target, without its query.
std::string requestPath(const std::string& target);
// A query parameter's value, percent-decoded; empty when absent.
std::string queryParameter(const std::string& target, const std::string& name);
// The value of one cookie in a Cookie header; empty when absent.
std::string cookieValue(const std::string& header, const std::string& name);
// The origin a page of this server has: "http://HOST" or "https://HOST",
// the host lower-cased; empty when the Host header is no host.
std::string ownOrigin(const HttpRequest& request);
