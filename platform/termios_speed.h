// Baud rates and their termios speed constants: the one table of them, used by the termios
// serial line and by plcsim's pseudo-terminal. Pure lookups; any thread.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace t35 {

// The termios speed constant of `baud` (B19200 for 19200); nullopt for a rate that has none.
std::optional<speed_t> TermiosSpeed(std::uint32_t baud);
// The baud rate of a termios speed constant (19200 for B19200); nullopt for B0 and for a
// constant that is no rate.
std::optional<std::uint32_t> BaudOfTermiosSpeed(speed_t speed);

}  // namespace t35
