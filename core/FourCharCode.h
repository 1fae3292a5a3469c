#pragma once

#include <cstdint>

class TString;

// The four-character code of a text (chunk magics of bank and preset files):
// the low bytes of its first four units, padded with spaces, the first
// character in the lowest byte. Any thread.
uint32_t FourCharCodeFromString(const TString& text);
