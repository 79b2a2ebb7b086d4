#pragma once

// Registers the test filter that logs a media source's late packets (see
// PacketClock.cpp); called once from the probe module's load.
void registerPacketClockFilter();
