#pragma once

#include "chat/quickactionsmodel.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "fakeprovider.h"
#include "recordingresponsewindows.h"

#include <QTemporaryDir>

#include <memory>

// Settings in a temporary file, a shared state over them and a fake provider, as a panel sees
// them; plus the record of the panel's two outward actions (response windows, closing).
struct QuickFixture
{
    QuickFixture();
    ~QuickFixture();

    // Settings read again from the same file, as after a restart.
    std::unique_ptr<AppSettings> reopenSettings() const;
    // Sets the captured context of the shared state.
    void capture(ClipboardContentType type, const QString &text = {}, const QList<QByteArray> &images = {},
                 const QList<QByteArray> &videos = {});
    // Hooks the model to the fake provider.
    void attach(QuickActionsModel &model);

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    RecordingResponseWindows responseWindows;
    QList<QuickActionReply> &openedWindows = responseWindows.opened;
    int completions = 0;
    std::function<void()> onComplete = [this] { ++completions; };
};
