/*
 * Fills in the OBS record for an audio input source whose instance data is a helper object,
 * allocated by create and freed by destroy.
 */
#include "Ph2HelperSource.h"

namespace zel
{
namespace
{
    // The source the output node feeds, once it has taken one (with a reference).
    struct Ph2HelperSource
    {
        obs_source_t* source = nullptr;
    };

    const char* getName (void*) { return "Mirovane Ph2 OBS Output Node"; }

    void* create (obs_data_t*, obs_source_t*)
    {
        return new Ph2HelperSource();
    }

    void destroy (void* data)
    {
        auto* helper = static_cast<Ph2HelperSource*> (data);
        // The helper's reference is given back here; a helper that took no source holds null.
        if (helper->source != nullptr)
            obs_source_release (helper->source);
        delete helper;
    }

    obs_source_info makeInfo()
    {
        // Zeroed first, so callbacks not set below stay null.
        obs_source_info info {};
        info.id = "mirovane_ph2helper";
        info.type = OBS_SOURCE_TYPE_INPUT;
        info.output_flags = OBS_SOURCE_AUDIO;
        info.get_name = getName;
        info.create = create;
        info.destroy = destroy;
        return info;
    }
} // namespace

const obs_source_info& getPh2HelperSourceInfo()
{
    static const obs_source_info info = makeInfo();
    return info;
}
} // namespace zel
