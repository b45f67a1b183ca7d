#pragma once

#include <QIcon>

// The program's icon in every size drawn for it (16 to 256 px). A size is
// read from its PNG only when a window system asks for it and kept then:
// Windows takes two, X11 every one, the offscreen platform and Wayland none,
// so the icon costs a start no more decoding than the window shows.
QIcon applicationIcon();
