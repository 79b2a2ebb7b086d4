#include "SourceRegistry.h"

namespace zel
{
void registerSources()
{
}
} // namespace zel
