#pragma once

#include <cstdint>
#include <QString>

// Why a serial device does not open, as its user should read it.

// "in use by minicom (process 2945)" when a running program holds the device with the lock
// file serial programs leave; empty otherwise.
QString HolderOf(const QString& device);

// The reason an open of `device` failed, from the system's words: who holds the device when a
// lock file says so; on Linux, a device the user may not read and write gets the dialout hint.
QString OpenFailureText(const QString& device, const QString& systemText);

// Why an open device stopped working, in the system's words asked of it now (see
// SerialDevice::WhyLost); libraryText, the serial library's own, when the system names no cause.
// Both front ends say a lost device in these words.
QString LostDeviceText(std::intptr_t handle, const QString& device, const QString& libraryText);
