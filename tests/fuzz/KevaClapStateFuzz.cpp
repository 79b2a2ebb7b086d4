#include "tests/fuzz/ClapFuzzPlugin.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A host's state stream through KEVA's CLAP state extension. The first two
// bytes shape the stream as hosts do (how much each read gives, 1..256
// bytes or all asked for, and whether a read fails at the end instead of
// returning 0); the rest is the stream's content. Promises: the stream is
// never read past a failure or the size limit, a load that is refused leaves
// every parameter as it was, and whatever is loaded saves (through a stream
// that takes few bytes at a time) a state that loads back as the same state.
namespace
{
zel::fuzz::ClapFuzzPlugin* keva = nullptr;
std::vector<char> startState;

struct Stream
{
    const char* data = nullptr;
    std::size_t size = 0, position = 0;
    std::size_t perRead = 0; // 0: all asked for
    bool failAtEnd = false;
    int readsAfterEnd = 0;
};

int64_t readStream (const clap_istream_t* s, void* into, uint64_t asked)
{
    auto& self = *static_cast<Stream*> (s->ctx);
    if (self.position >= self.size)
    {
        ++self.readsAfterEnd;
        return self.failAtEnd ? -1 : 0;
    }
    auto n = std::min<uint64_t> (asked, self.size - self.position);
    if (self.perRead > 0)
        n = std::min<uint64_t> (n, self.perRead);
    std::memcpy (into, self.data + self.position, n);
    self.position += n;
    return (int64_t) n;
}

bool load (const char* data, std::size_t size, std::size_t perRead = 0, bool failAtEnd = false)
{
    Stream stream { data, size, 0, perRead, failAtEnd, 0 };
    const clap_istream_t in { &stream, readStream };
    const auto loaded = keva->state->load (keva->plugin, &in);
    FUZZ_CHECK (stream.readsAfterEnd <= 1);
    return loaded;
}

std::vector<char> save()
{
    std::vector<char> bytes;
    const clap_ostream_t out { &bytes, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                                  auto& self = *static_cast<std::vector<char>*> (s->ctx);
                                  const auto n = std::min<uint64_t> (size, 97); // hosts may take less than offered
                                  self.insert (self.end(), (const char*) data, (const char*) data + n);
                                  return (int64_t) n;
                              } };
    FUZZ_CHECK (keva->state->save (keva->plugin, &out));
    return bytes;
}

std::vector<double> values()
{
    std::vector<double> v;
    for (uint32_t i = 0; i < keva->params->count (keva->plugin); ++i)
    {
        clap_param_info_t info {};
        double value = 0.0;
        FUZZ_CHECK (keva->params->get_info (keva->plugin, i, &info));
        FUZZ_CHECK (keva->params->get_value (keva->plugin, info.id, &value));
        v.push_back (value);
    }
    return v;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    keva = new zel::fuzz::ClapFuzzPlugin();
    startState = save();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    FUZZ_CHECK (load (startState.data(), startState.size()));
    const auto before = values();

    const auto perRead = (std::size_t) data[0];
    const auto failAtEnd = (data[1] & 1) != 0;
    const auto* content = reinterpret_cast<const char*> (data + 2);
    const auto loaded = load (content, size - 2, perRead, failAtEnd);
    if (! loaded)
        FUZZ_CHECK (values() == before);

    // Round trip of whatever state the plug-in now holds.
    const auto saved = save();
    const auto now = values();
    FUZZ_CHECK (load (saved.data(), saved.size(), 13));
    FUZZ_CHECK (values() == now);
    FUZZ_CHECK (save() == saved);
    return 0;
}
