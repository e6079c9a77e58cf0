// Asio and Beast compiled once for the whole build (separate compilation).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
