// Asio's TLS streams compiled once (separate compilation), for the clients
// that dial https and wss.
#include <boost/asio/ssl/impl/src.hpp>
