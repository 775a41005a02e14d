/*
 * Hashes the result maps' string keys with SipHash under the process key.
 */
#include "core/result_map.hpp"

#include "core/siphash.hpp"

std::size_t KeyedStringHash::operator()(const std::string& s) const noexcept { return SipStringHash{}(s); }
