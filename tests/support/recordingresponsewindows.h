#pragma once

#include "core/responsewindows.h"

#include <QList>

#include <functional>

// Response windows for unit tests: records the windows asked for instead of opening them.
class RecordingResponseWindows final : public ResponseWindows
{
public:
    void open(const ResponseWindowContent &content) override
    {
        opened << content;
        if (onOpen)
            onOpen(content);
    }
    QList<ResponseWindowContent> opened;
    // Called after each window asked for.
    std::function<void(const ResponseWindowContent &)> onOpen;
};
