/*
 * Tables of inputs and expected answers pin down the rules of the update check. The tests follow
 * the data: a build timestamp is validated, a manifest is parsed into an UpdateManifest, its build
 * is compared with the local and the skipped one, a string is read from JSON text, and a redirect
 * target is resolved. The calls take text and hand back a value or a result with a message, so the
 * cases share no state except the manifest that the parsing test reuses on purpose.
 */
#include "module/core/UpdateCheck.h"
#include "module/core/UpdateCheckRequest.h"

#include <gtest/gtest.h>

namespace zel
{
namespace
{
// The accepted form is exactly eight digits, a hyphen and six digits, and the digits must also
// name a real date and time. A row such as "2026102-3135607" has the right length of 15 but its
// hyphen one place early, so a check of length and characters alone would let it through.
// "20261023-1356+7" guards against number parsing that takes "+7" as 7.
TEST (UpdateCheckRules, BuildTimestamps)
{
    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        { "20261023-135607", true },
        { "20240229-000000", true },   // leap year
        { "20000229-120000", true },   // divisible by 400
        { "19000229-120000", false },  // divisible by 100 only
        { "20230229-120000", false },  // not a leap year
        { "20260430-235959", true },
        { "20260431-120000", false },  // April has 30 days
        { "20261023-240000", false },  // hour 24
        { "20261023-126000", false },  // minute 60
        { "20261023-125960", false },  // second 60
        { "20261323-120000", false },  // month 13
        { "20260023-120000", false },  // month 0
        { "20261000-120000", false },  // day 0
        { "00001023-120000", false },  // year 0
        { "20261023 135607", false },  // blank for the separator
        { "20261023_135607", false },
        { "2026102-3135607", false },
        { "20261023-13560", false },   // too short
        { "20261023-1356070", false }, // too long
        { "2026a023-135607", false },
        { "20261023-1356+7", false },
        { "", false },
    };

    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed text
    // tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheck::isValidBuildTimestamp (c.text), c.valid) << c.text;
}

TEST (UpdateCheckRules, ManifestParsing)
{
    // The two raw literals join into one JSON object. The unknown member "extra" must not make
    // parsing fail. The broken cases below are cut from this text by exact replacement, so a
    // change to its spacing or member order has to be repeated in them, or a replacement finds
    // nothing and the case parses as valid.
    const juce::String valid = R"({"id":"mirovane-stagelink","version":"1.2.3",)"
                               R"("build_timestamp":"20270101-000000","manifest_url":"https://x/m.json","extra":5})";

    UpdateManifest manifest;
    // The fields are only worth comparing after a successful parse, hence ASSERT here and EXPECT
    // for what follows.
    ASSERT_TRUE (UpdateCheck::parseManifest (valid, "mirovane-stagelink", manifest).wasOk());
    EXPECT_EQ (manifest.id, "mirovane-stagelink");
    EXPECT_EQ (manifest.version, "1.2.3");
    EXPECT_EQ (manifest.buildTimestamp, "20270101-000000");
    EXPECT_EQ (manifest.manifestUrl, "https://x/m.json");

    // Values are read untrimmed: a blank around the version survives.
    ASSERT_TRUE (UpdateCheck::parseManifest (valid.replace ("\"1.2.3\"", "\" 1.2.3 \""), "mirovane-stagelink", manifest).wasOk());
    EXPECT_EQ (manifest.version, " 1.2.3 ");

    struct Case { const char* name; juce::String text; juce::String message; };
    // Each row damages the valid text and names the exact message wanted. Removing a member takes
    // its comma along, so the rest is still JSON and the field check is what fails, not the
    // parser. An id of blanks only counts as missing, while " mirovane-stagelink" is present but
    // unequal, which gives the mismatch message instead.
    const Case cases[] = {
        { "array", "[1,2]", "manifest must be a JSON object" },
        { "empty", "", "manifest must be a JSON object" },
        { "no id", valid.replace (R"("id":"mirovane-stagelink",)", ""), "missing or invalid manifest field: id" },
        { "blank id", valid.replace (R"("mirovane-stagelink")", R"("   ")"), "missing or invalid manifest field: id" },
        { "numeric version", valid.replace (R"("1.2.3")", "123"), "missing or invalid manifest field: version" },
        { "no timestamp", valid.replace (R"("build_timestamp":"20270101-000000",)", ""),
          "missing or invalid manifest field: build_timestamp" },
        { "null url", valid.replace (R"("https://x/m.json")", "null"), "missing or invalid manifest field: manifest_url" },
        // Fields are checked in order: the first broken one is named.
        { "two broken", valid.replace (R"("1.2.3")", "1").replace (R"("https://x/m.json")", "2"),
          "missing or invalid manifest field: version" },
        { "id case", valid.replace ("mirovane-stagelink", "Mirovane-stagelink"), "manifest plugin id does not match this plugin" },
        { "id padded", valid.replace (R"("mirovane-stagelink")", R"(" mirovane-stagelink")"),
          "manifest plugin id does not match this plugin" },
        { "bad timestamp", valid.replace ("20270101-000000", "20271301-000000"),
          "invalid manifest build_timestamp; expected UTC yyyymmdd-hhmmss" },
        { "http url", valid.replace ("https://x", "http://x"), "manifest_url must be an HTTPS URL" },
        { "upper-case scheme", valid.replace ("https://x", "HTTPS://x"), "manifest_url must be an HTTPS URL" },
    };

    for (const auto& c : cases)
    {
        // The manifest is filled again before each row. Without this, the clearing done by one
        // failed parse would make the emptiness check pass for the rows after it.
        manifest = { "stale", "stale", "stale", "stale" };
        const auto result = UpdateCheck::parseManifest (c.text, "mirovane-stagelink", manifest);
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        // A failure must leave no field behind, not even those that were valid: in the "http url"
        // row the id, version and timestamp are fine, yet all four have to come back empty.
        EXPECT_TRUE (manifest.id.isEmpty() && manifest.version.isEmpty()
                     && manifest.buildTimestamp.isEmpty() && manifest.manifestUrl.isEmpty()) << c.name;
    }

    // JSON that breaks off after a key must fail with some message; its wording is left open here,
    // unlike in the table.
    const auto broken = UpdateCheck::parseManifest (R"({"id": )", "mirovane-stagelink", manifest);
    EXPECT_TRUE (broken.failed());
    EXPECT_TRUE (broken.getErrorMessage().isNotEmpty());
}

// Newer means strictly later, by as little as one second: 135608 beats 135607, while an equal
// stamp does not. A skipped stamp equal to the remote one suppresses it, but an earlier skip does
// not hold back a later build. An invalid stamp on either side gives false.
TEST (UpdateCheckRules, RemoteBuildNewer)
{
    struct Case { const char* remote; const char* local; const char* skipped; bool newer; };
    const Case cases[] = {
        { "20270101-000000", "20261023-135607", "", true },
        { "20261023-135608", "20261023-135607", "", true },
        { "20261023-135607", "20261023-135607", "", false },   // the same build
        { "20261023-135606", "20261023-135607", "", false },   // older
        { "20270101-000000", "20261023-135607", "20270101-000000", false }, // skipped
        { "20270101-000000", "20261023-135607", "20260601-000000", true },  // an older skip
        { "20270101-000000", "", "", false },                  // invalid local
        { "20270101-000000", "20261023 135607", "", false },
        { "20271301-000000", "20261023-135607", "", false },   // invalid remote
    };

    for (const auto& c : cases)
    {
        UpdateManifest manifest;
        // Only the timestamp is set, so the rows that expect true also show that the decision
        // needs no id, version or URL.
        manifest.buildTimestamp = c.remote;
        EXPECT_EQ (UpdateCheck::isRemoteBuildNewer (manifest, c.local, c.skipped), c.newer)
            << c.remote << " vs " << c.local << " skipped " << c.skipped;
    }
}

// A missing member, a value that is not a string, a top-level array and text that is not JSON all
// give an empty string, so a caller cannot tell these cases apart.
TEST (UpdateCheckRules, ReadJsonString)
{
    struct Case { const char* text; const char* member; const char* expected; };
    // In the second row the raw literal holds a backslash and an n, which is a JSON escape, while
    // the expected text holds a real line break. The row passes only if the escape is decoded.
    const Case cases[] = {
        { R"({"tag_name":"v1.2.3","body":"notes"})", "tag_name", "v1.2.3" },
        { R"({"tag_name":"v1.2.3","body":"line 1\nline 2"})", "body", "line 1\nline 2" },
        { R"({"tag_name":7})", "tag_name", "" },
        { R"({"body":null})", "body", "" },
        { R"({"other":"x"})", "tag_name", "" },
        { R"(["tag_name"])", "tag_name", "" },
        { "not json", "tag_name", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheck::readJsonString (c.text, c.member), juce::String (c.expected)) << c.text;
}

// An empty result stands for a redirect that must not be followed. A start on plain HTTP may stay
// there or move up to HTTPS.
TEST (UpdateCheckRules, RedirectTargets)
{
    struct Case { const char* from; const char* location; const char* expected; };
    // Relative targets are resolved against the address they came from. From /x/y.json?q=1,
    // "z.json" drops the query and replaces the last segment, giving /x/z.json; "?v=2" keeps the
    // whole path; "/z.json" replaces it; "//cdn.example/m.json" keeps only the scheme. A port
    // stays with its host.
    const Case cases[] = {
        { "https://a.example/x/y.json", "https://b.example/z.json", "https://b.example/z.json" },
        { "https://a.example/x/y.json", "/z.json", "https://a.example/z.json" },
        { "https://a.example/x/y.json?q=1", "z.json", "https://a.example/x/z.json" },
        { "https://a.example:8443/x/y.json", "?v=2", "https://a.example:8443/x/y.json?v=2" },
        { "https://a.example", "z.json", "https://a.example/z.json" },
        { "https://a.example/x", "//cdn.example/m.json", "https://cdn.example/m.json" },
        { "http://127.0.0.1:9/x", "https://a.example/y", "https://a.example/y" },
        { "http://127.0.0.1:9/x", "/y", "http://127.0.0.1:9/y" },
        // Never from HTTPS down to plain HTTP, nor anywhere but HTTP(S).
        { "https://a.example/x", "http://a.example/x", "" },
        { "https://a.example/x", "HTTP://a.example/x", "" },
        { "https://a.example/x", "ftp://a.example/x", "" },
        { "http://127.0.0.1:9/x", "file:///etc/passwd", "" },
        { "https://a.example/x", "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheckRequest::resolveRedirect (c.from, c.location), juce::String (c.expected))
            << c.from << " -> " << c.location;
}
} // namespace
} // namespace zel
