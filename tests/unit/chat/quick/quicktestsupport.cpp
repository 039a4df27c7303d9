/*
 * Builds the fixture's settings over an in-memory credential store, using a file in the temporary
 * directory. It points the request runner at the fake provider, and it sets the shared state's
 * captured context for a panel to read.
 */
#include "quicktestsupport.h"

#include "desktop/credentialstore.h"

using namespace Qt::StringLiterals;

QuickFixture::QuickFixture()
    : settings(reopenSettings())
    , state(std::make_unique<AppState>(*settings))
{
    // The source reads the provider member on each run, so assigning a different fake provider
    // later still takes effect.
    runner.setProviderSource([this] { return std::static_pointer_cast<AIProvider>(provider); });
}

QuickFixture::~QuickFixture() = default;

std::unique_ptr<AppSettings> QuickFixture::reopenSettings() const
{
    auto store = std::make_unique<MemoryCredentialStore>();
    store->setPersistent(true);
    // Every call opens the same path, so a new AppSettings reads what an earlier one wrote.
    return std::make_unique<AppSettings>(dir.path() + u"/Quillwright.conf"_s, std::move(store));
}

void QuickFixture::capture(ClipboardContentType type, const QString &text, const QList<QByteArray> &images,
                           const QList<QByteArray> &videos)
{
    state->setLastClipboardType(type);
    state->setSelectedText(text);
    state->setSelectedImages(images);
    state->setSelectedVideos(videos);
}
