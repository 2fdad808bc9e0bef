// Conversion between LineSettings and termios, shared by the serial port and
// the pseudo-terminal master.
#pragma once
#include <termios.h>

#include "platform/serial.h"

namespace plat::detail {

// B-constant of a rate, 0 when the rate has none.
speed_t speedConstant(uint32_t baud);
uint32_t baudOf(speed_t speed);  // 0 for a constant outside the table

// Fills the line-setting fields of t from s; false (EINVAL) for values the line cannot take.
bool applySettings(const LineSettings& s, struct termios& t);
LineSettings settingsOf(const struct termios& t);

// Raw byte mode: no echo, no line editing, no signals, no output processing,
// reads return as soon as one byte is there. The line settings are left alone.
void makeRaw(struct termios& t);

}  // namespace plat::detail
