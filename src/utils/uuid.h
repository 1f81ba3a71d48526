#pragma once

#include <string>

// Identifiers for stored records. Thread-safety: any thread.
namespace utils {

// A random UUID version 4, hyphenated lower-case.
std::string new_uuid();

}  // namespace utils
