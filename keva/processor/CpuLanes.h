#pragma once

namespace keva
{

// Whether this machine runs the engine's 256-bit (four-lane) loops: the one
// place the engine asks the processor what it offers. Those loops live in
// translation units of their own, built for AVX2 without FMA (fused
// multiply-adds would round differently), and are entered only when this
// says so; everything else stays at the x86-64 baseline. KEVA_LANES=baseline
// in the environment keeps a machine on the baseline loops (the tests run
// both builds of the engine on one machine that way).
//
// Threading: decided once when the library loads; any thread may ask.
bool hasWideLanes() noexcept;

} // namespace keva
