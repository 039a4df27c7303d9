#pragma once

#include "foundation/allocator.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"

#include <QApplication>

// The main of a benchmark of our windows: the allocator set as the application's start-up sets it,
// an offscreen platform unless one is named, and the Markdown renderer warmed up as the
// application warms it before any reply can arrive.
inline int runWidgetBenchmarks(int argc, char **argv)
{
    Allocator::mapLargeBlocksApart();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Markdown::warmUp();
    return BenchLimits::runAll(&argc, argv);
}
