// The classes of bytes the reading rules tell apart, and the table of them
// for one delimiter (built by rules::byte_classes_for, rules.h). Apart from
// rules.h so that the parser block can hold the table without every file
// depending on the rules.
#pragma once

#include <cstdint>

namespace csv::rules {

enum class ByteClass : uint8_t { Ordinary, Delimiter, LineFeed, Quote, CarriageReturn, Nul };
inline constexpr ByteClass kByteClasses[] = {ByteClass::Ordinary,       ByteClass::Delimiter,
                                             ByteClass::LineFeed,       ByteClass::Quote,
                                             ByteClass::CarriageReturn, ByteClass::Nul};

// The class of every byte value for one delimiter.
struct ByteClasses {
    ByteClass of[256];

    constexpr ByteClass operator[](unsigned char c) const { return of[c]; }
};

} // namespace csv::rules
