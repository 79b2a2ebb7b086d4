#pragma once

struct obs_source_info;

namespace zel
{
// "mirovane_device_io" and "mirovane_device_io2": audio filters that exchange
// a source's audio with hardware devices.
const obs_source_info& getDeviceIoFilterInfo();
const obs_source_info& getDeviceIo2FilterInfo();
} // namespace zel
