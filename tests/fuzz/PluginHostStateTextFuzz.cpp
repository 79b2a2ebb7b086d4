#include "FuzzSupport.h"

#include "module/pluginhost/PluginHostStateText.h"

#include <string>

// The PluginHost filter's saved text, as a scene collection hands it in: read
// without a fault, and what is written from the lines read back reads the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace text = zel::PluginHostStateText;
    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto parsed = text::parse (input);

    text::Lines lines;
    lines.multiCore = parsed.multiCore.value_or (false);
    lines.dockVisible = parsed.show;
    lines.dockFloating = parsed.floating.value_or (true);
    lines.dockArea = parsed.area.value_or (0);
    lines.dockGeometry = parsed.geometry.value_or (std::array<int, 4> {});
    const auto again = text::parse (text::write (lines, parsed.processorPart));
    FUZZ_CHECK (again.multiCore == lines.multiCore);
    FUZZ_CHECK (again.show == lines.dockVisible);
    FUZZ_CHECK (again.floating == lines.dockFloating);
    FUZZ_CHECK (again.area == lines.dockArea);
    FUZZ_CHECK (again.geometry == lines.dockGeometry);
    FUZZ_CHECK (again.processorPart == parsed.processorPart);
    return 0;
}
