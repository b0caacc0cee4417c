// Asio's compiled TLS part (its OpenSSL engine and context), built once here beside the
// rest of Asio's compiled code (core/runtime/asio_implementation.cpp).
#include <asio/ssl/impl/src.hpp>
