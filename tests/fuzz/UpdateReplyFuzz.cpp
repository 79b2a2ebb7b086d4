/*
 * Tries one text as a manifest, as a JSON reply and as a bare timestamp, each regardless of the
 * others' outcome.
 */
#include "FuzzSupport.h"

#include "module/core/UpdateCheck.h"

// The release service's manifest and release replies, and the timestamps in them.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using zel::UpdateCheck;
    const auto checked = zel::fuzz::textOf (data, size);
    if (! checked.has_value())
        return 0;
    const auto& text = *checked;

    zel::UpdateManifest manifest;
    if (UpdateCheck::parseManifest (text, "mirovane-stagelink", manifest).wasOk())
    {
        // An accepted manifest must already carry a valid timestamp and an https address; the
        // comparison below gets the raw text as its last argument.
        FUZZ_CHECK (UpdateCheck::isValidBuildTimestamp (manifest.buildTimestamp));
        FUZZ_CHECK (manifest.manifestUrl.startsWith ("https://"));
        (void) UpdateCheck::isRemoteBuildNewer (manifest, "20260101-000000", text);
    }

    (void) UpdateCheck::readJsonString (text, "tag_name");
    (void) UpdateCheck::isValidBuildTimestamp (text);
    return 0;
}
