#pragma once
// The maps that hold results by test id. Test ids come from the page and from paired
// Consoles, so the maps hash with a key drawn once per process rather than a fixed function.
#include <string>
#include <unordered_map>

#include "core/siphash.hpp"

template <class T>
using ResultMap = std::unordered_map<std::string, T, SipStringHash>;
