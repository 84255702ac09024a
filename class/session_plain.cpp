// The connections over plain HTTP.
#include "class/session.h"

// The peer's address cannot be read if the client has already gone; the socket then closes on
// return.
void startPlainSession(boost::asio::ip::tcp::socket socket, NetContext& context)
{
    using namespace kelvaroNet;
    beast::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error)
        return;
    std::make_shared<HttpSession<beast::tcp_stream>>(context, endpoint.address().to_string(), std::move(socket))
        ->start();
}
