#pragma once

// Whether the window has a display to open on. One file per platform implements it.
namespace WindowDisplay {

// True when no window can be opened for certain: on Linux, neither DISPLAY nor WAYLAND_DISPLAY
// is set and QT_QPA_PLATFORM asks for no platform but X11 (xcb) or Wayland, which need one (a
// terminal over SSH, a console login). Qt would end such a program with abort() and a hint to
// reinstall it. False wherever it may work: other platforms (offscreen, vnc) are left to Qt, and
// a Windows desktop is always there.
bool Missing();

} // namespace WindowDisplay
