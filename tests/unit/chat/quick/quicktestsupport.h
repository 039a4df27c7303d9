#pragma once

#include "chat/quickactionsmodel.h"
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/requestrunner.h"
#include "fakeplatform.h"
#include "fakeprovider.h"
#include "recordingresponsewindows.h"

#include <QTemporaryDir>

#include <memory>

// Settings in a temporary file, a shared state over them and a request runner asking a fake
// provider, as a panel sees them; plus the record of the panel's two outward actions (response
// windows, closing).
struct QuickFixture
{
    QuickFixture();
    ~QuickFixture();

    // Settings read again from the same file, as after a restart.
    std::unique_ptr<AppSettings> reopenSettings() const;
    // Sets the captured context of the shared state.
    void capture(ClipboardContentType type, const QString &text = {}, const QList<QByteArray> &images = {},
                 const QList<QByteArray> &videos = {});

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    RecordingResponseWindows responseWindows;
    FakePlatform fake;
    AccessibilityHelper helper{*fake.platform};
    RequestRunner runner{*state, *fake.platform, helper, responseWindows};
    QList<QuickActionReply> &openedWindows = responseWindows.opened;
    int completions = 0;
    std::function<void()> onComplete = [this] { ++completions; };
};
