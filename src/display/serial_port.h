// Serial ports for the pole display. A port is named as the settings screen offers it
// ("COM1" to "COM16", which are the first sixteen on-board ports /dev/ttyS0../dev/ttyS15) or
// by a device path such as /dev/ttyUSB0 or /dev/pts/3 (or a link to one). Whatever the name,
// it must resolve to a character device under /dev that is a terminal: a settings value can
// never make us write to an ordinary file.
//
// The port is opened for each send, set to raw 8N1 without flow control at the asked speed
// (any speed the driver accepts, not only the standard ones), written, and closed only after
// the bytes have left the port (tcdrain), so success means the bytes were sent.
//
// Thread-safety: SendToSerialPort may be called from any thread; sends are serialised so two
// updates never interleave their bytes on one display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel::display {

// The names the settings screen offers: "COM1" to "COM16".
std::vector<std::string> AvailableSerialPorts();

// The device path a port name stands for, checked to be a terminal character device.
// An empty name is "COM1".
Result<std::string> ResolveSerialPort(std::string_view name);

// Sends `bytes` to the port at `baud` (9600 when not above 0) and waits until they are out.
Status SendToSerialPort(std::string_view name, int baud, std::string_view bytes);

// Sets a speed that has no Bxxx constant on an open terminal (serial_speed.cpp).
bool setCustomSpeed(int fd, int baud);

}  // namespace zentrel::display
