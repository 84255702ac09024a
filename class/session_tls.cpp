// The connections over TLS.
#include "class/session.h"

// Needs context.tls to be set, as it is dereferenced here; the server calls this only when it has
// made a TLS context.
void startTlsSession(boost::asio::ip::tcp::socket socket, NetContext& context)
{
    using namespace kelvaroNet;
    beast::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error)
        return;
    std::make_shared<HttpSession<asio::ssl::stream<beast::tcp_stream>>>(context, endpoint.address().to_string(),
                                                                        std::move(socket), *context.tls)
        ->start();
}
