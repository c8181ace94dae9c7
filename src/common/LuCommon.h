// Basic types shared by the whole library: the root object, the exception,
// rounding helpers and the progress event.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace lumora {

// Root of the library's class tree; senders of events and sources of Assign are TLuObjects.
class TLuObject {
public:
  virtual ~TLuObject() = default;
};

// The library's exception; its texts come from the message table.
class ELuException : public std::runtime_error {
public:
  explicit ELuException(const std::string& message) : std::runtime_error(message) {}
};

// A toolkit colour: red in the low byte, blue in bits 16-23.
using TColor = uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;  // the toolkit's "no colour"
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

// Progress reported as (sender, percentage).
using TLuProgressEvent = std::function<void(TLuObject* sender, int percent)>;

// Round half to even (the default floating-point rounding mode).
inline int64_t LuRound(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Cut towards zero.
inline int64_t LuTrunc(double v) { return static_cast<int64_t>(std::trunc(v)); }

// Arithmetic right shift for signed values (well defined in C++20).
constexpr int64_t LuSar(int64_t v, int bits) { return v >> bits; }

template <typename T>
constexpr T LuClamp(T v, T lo, T hi)
{
  return v < lo ? lo : (v > hi ? hi : v);
}

// Formats a text holding one %d (or none) with an integer.
std::string LuFormatInt(const std::string& pattern, int64_t value);

}  // namespace lumora
