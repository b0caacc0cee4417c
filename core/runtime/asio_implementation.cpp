// Asio's compiled part (its reactor, scheduler and socket calls), built once here. Every unit
// that includes Asio is compiled with ASIO_SEPARATE_COMPILATION (a public definition of this
// library), so those units declare this code instead of each generating its own inline copy.
#include <asio/impl/src.hpp>
