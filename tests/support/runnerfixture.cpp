/*
 * Builds a runner over the fake platform, with a settings file in dir, in-memory credentials and
 * recording windows.
 */
#include "runnerfixture.h"

#include "desktop/credentialstore.h"

using namespace Qt::StringLiterals;

RunnerFixture::RunnerFixture(std::shared_ptr<AIProvider> provider)
    : settings(dir.path() + u"/Quillwright.conf"_s, std::make_unique<MemoryCredentialStore>())
    , state(settings)
    , helper(*fake.platform)
    , runner(state, *fake.platform, helper, windows)
    , provider(std::move(provider))
{
    // The source reads the provider member at each call, so a test can swap the provider later.
    runner.setProviderSource([this] { return this->provider; });
}

RunnerFixture::~RunnerFixture() = default;
