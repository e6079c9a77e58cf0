#include "base/net/socket.h"

#include "base/net/socket_impl.h"

namespace base::net {

TcpSocket::TcpSocket() = default;
TcpSocket::TcpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpSocket::TcpSocket(TcpSocket&&) noexcept = default;
TcpSocket& TcpSocket::operator=(TcpSocket&&) noexcept = default;
TcpSocket::~TcpSocket() = default;

}  // namespace base::net
