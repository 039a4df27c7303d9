#include "setuphooks.h"

namespace {
SetupHooks &installed()
{
    static SetupHooks hooks;
    return hooks;
}
} // namespace

void SetupHooks::install(SetupHooks hooks)
{
    installed() = std::move(hooks);
}

const SetupHooks &SetupHooks::current()
{
    return installed();
}
