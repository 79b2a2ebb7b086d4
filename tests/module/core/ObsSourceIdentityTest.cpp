// Source identifiers on a real libobs: stable for the life of a source and
// across saving and loading, new for a duplicated copy, and found again for
// inputs, scenes and filters.

#include "harness/ObsHarness.h"
#include "harness/TestAudioSource.h"

#include "module/core/ObsSourceIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace zel::obsx;

namespace
{
const char* filterName (void*) { return "Stagelink Test Filter"; }
// The filter has no state of its own, so it returns the source as its data and the destroy
// callback has nothing to free.
void* filterCreate (obs_data_t*, obs_source_t* source) { return source; }
void filterDestroy (void*) {}

void registerTestFilterType()
{
    obs_source_info info {};
    info.id = "stagelink_test_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = filterName;
    info.create = filterCreate;
    info.destroy = filterDestroy;
    obs_register_source (&info);
}

// Reads the identifier straight from the private settings, without getSourceIdentifier, so that
// looking cannot itself assign one. The settings come back with a reference of their own, released
// once the text has been copied.
juce::String storedIdentifier (obs_source_t* source)
{
    auto* settings = obs_source_get_private_settings (source);
    const auto id = juce::String::fromUTF8 (obs_data_get_string (settings, sourceIdentifierKey));
    obs_data_release (settings);
    return id;
}

// The source found for the identifier, compared and released.
bool lookUpFinds (const juce::String& id, obs_source_t* expected)
{
    // The lookup hands over a reference, which is given back after the comparison. Releasing null
    // does nothing in libobs, so an identifier that finds no source needs no separate branch.
    auto* found = getSourceByIdentifier (id);
    const bool same = found == expected;
    obs_source_release (found);
    return same;
}

struct ReleaseSource { void operator() (obs_source_t* s) const { obs_source_release (s); } };
using SourcePtr = std::unique_ptr<obs_source_t, ReleaseSource>;

SourcePtr createInput (const char* name)
{
    zel::test::registerTestAudioSourceType();
    return SourcePtr (obs_source_create ("stagelink_test_audio", name, nullptr, nullptr));
}
} // namespace

// Runs all tests of the suite on one OBS instance, started once and kept in static members. The
// identifier registry is cleared after each test, so no test begins with entries for sources an
// earlier one has released.
class ObsSourceIdentity : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        work = zel::test::makeTempDir ("source-identity");
        obs = new zel::test::ObsHarness (work);
        ASSERT_TRUE (obs->started());
        ASSERT_TRUE (obs->resetVideo());
        ASSERT_TRUE (obs->resetAudio());
        registerTestFilterType();
    }

    static void TearDownTestSuite()
    {
        // The registry is emptied while OBS is still up, and the working directory goes last
        // because the harness was started on it.
        clearSourceIdentifierRegistry();
        delete obs;
        obs = nullptr;
        std::filesystem::remove_all (work);
    }

    void TearDown() override { clearSourceIdentifierRegistry(); }

    static inline zel::test::ObsHarness* obs = nullptr;
    static inline std::string work;
};

TEST_F (ObsSourceIdentity, StableAndFoundForInputsScenesAndFilters)
{
    auto input = createInput ("Identity Input");
    auto* scene = obs_scene_create ("Identity Scene");
    SourcePtr filter (obs_source_create ("stagelink_test_filter", "Identity Filter", nullptr, nullptr));
    obs_source_filter_add (input.get(), filter.get());

    // The cases borrow their pointers. obs_scene_get_source adds no reference, so scene must stay
    // alive until the loop is done.
    struct Case { const char* what; obs_source_t* source; };
    const Case cases[] = {
        { "input", input.get() },
        { "scene", obs_scene_get_source (scene) },
        { "filter", filter.get() },
    };

    juce::StringArray seen;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = getSourceIdentifier (c.source);
        ASSERT_TRUE (id.isNotEmpty());
        EXPECT_FALSE (seen.contains (id)) << "two sources share " << id;
        seen.add (id);

        EXPECT_EQ (getSourceIdentifier (c.source), id);
        EXPECT_EQ (storedIdentifier (c.source), id);
        EXPECT_TRUE (lookUpFinds (id, c.source));

        // As after the module has been loaded again: found by looking through OBS's sources.
        clearSourceIdentifierRegistry();
        // With the registry empty, the lookup can rely only on what the source itself stores.
        // Asking for the identifier afterwards must return the same one, not assign a new one.
        EXPECT_TRUE (lookUpFinds (id, c.source));
        EXPECT_EQ (getSourceIdentifier (c.source), id);
    }

    EXPECT_EQ (getSourceByIdentifier ("no-such-identifier"), nullptr);
    EXPECT_EQ (getSourceByIdentifier ({}), nullptr);
    EXPECT_EQ (getSourceIdentifier (nullptr), juce::String());

    obs_source_filter_remove (input.get(), filter.get());
    // The scene is held by a raw pointer, so its reference is released by hand; the input and the
    // filter are released by their SourcePtr.
    obs_scene_release (scene);
}

TEST_F (ObsSourceIdentity, SurvivesSavingAndLoading)
{
    auto input = createInput ("Saved Input");
    const auto id = getSourceIdentifier (input.get());
    auto* saved = obs_save_source (input.get());
    // The original has to be gone before loading. Otherwise two live sources would carry the same
    // stored identifier, which is the duplicate case and not the reload case.
    obs_source_remove (input.get());
    input.reset();

    clearSourceIdentifierRegistry();
    SourcePtr loaded (obs_load_source (saved));
    obs_data_release (saved);
    ASSERT_NE (loaded, nullptr);

    EXPECT_EQ (getSourceIdentifier (loaded.get()), id);
    EXPECT_TRUE (lookUpFinds (id, loaded.get()));
    obs_source_remove (loaded.get());
}

TEST_F (ObsSourceIdentity, DuplicatedSourceGetsItsOwn)
{
    // The copy may be asked first, as when a scene collection holding both is loaded.
    for (const bool copyAskedFirst : { false, true })
    {
        SCOPED_TRACE (copyAskedFirst ? "copy asked first" : "original asked first");
        auto original = createInput (copyAskedFirst ? "Original B" : "Original A");
        const auto id = getSourceIdentifier (original.get());
        SourcePtr copy (obs_source_duplicate (original.get(), copyAskedFirst ? "Copy B" : "Copy A", false));
        ASSERT_NE (copy, nullptr);
        // libobs may answer a duplicate request with the same source and one more reference,
        // depending on the type's flags. The rest of the test needs two distinct sources.
        ASSERT_NE (copy.get(), original.get());
        // The case at hand: libobs copies the private settings, identifier included.
        ASSERT_EQ (storedIdentifier (copy.get()), id);

        // Clearing drops the record made when the original was asked, so the copy is the first to
        // present the shared identifier. It must still be the one that gets a new identifier.
        if (copyAskedFirst)
            clearSourceIdentifierRegistry();

        const auto copyId = getSourceIdentifier (copy.get());
        EXPECT_TRUE (copyId.isNotEmpty());
        EXPECT_NE (copyId, id);
        // Asking the copy must not disturb the original, and the copy's new identifier must hold
        // when asked again.
        EXPECT_EQ (getSourceIdentifier (original.get()), id);
        EXPECT_EQ (getSourceIdentifier (copy.get()), copyId);
        EXPECT_TRUE (lookUpFinds (id, original.get()));
        EXPECT_TRUE (lookUpFinds (copyId, copy.get()));

        obs_source_remove (copy.get());
        obs_source_remove (original.get());
    }
}
