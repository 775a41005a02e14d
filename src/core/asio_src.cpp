// Asio's compiled parts (the scheduler, the reactor, the socket and error functions), built
// once here rather than inline in every file that includes an Asio header: every target
// compiles with BOOST_ASIO_SEPARATE_COMPILATION (see CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
