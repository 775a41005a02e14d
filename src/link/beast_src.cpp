// Beast's compiled parts (the HTTP parser and field table, SHA-1 and base64 for the opening
// handshake, the WebSocket frame helpers), built once here rather than inline in each link
// file: the link compiles with BOOST_BEAST_SEPARATE_COMPILATION (see CMakeLists.txt).
#include <boost/beast/src.hpp>
