#include "foundation/limits.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Every size a message or a log line names reads the same way, whatever its magnitude.
TEST(SizeTextTest, NamesEachMagnitudeInItsOwnUnit)
{
    struct Case
    {
        qint64 bytes;
        QString text;
    };
    const Case cases[] = {
        {0, u"0 bytes"_s},
        {1, u"1 byte"_s},
        {1000, u"1000 bytes"_s},
        {1023, u"1023 bytes"_s},
        {1024, u"1 KB"_s},
        {16 * 1024, u"16 KB"_s},
        // Below a megabyte a size is no "0 MB" or "1 MB".
        {300 * 1024, u"300 KB"_s},
        {600 * 1024, u"600 KB"_s},
        {Limits::miB, u"1 MB"_s},
        {Limits::capturedFileBytes, u"20 MB"_s},
        {Limits::capturedFileBytes + 1, u"20 MB"_s},
        {21 * Limits::miB, u"21 MB"_s},
        {Limits::miB * 3 / 2, u"2 MB"_s},
        {Limits::clipboardSaveBytes, u"64 MB"_s},
        {1024 * Limits::miB, u"1.0 GB"_s},
        {3 * 512 * Limits::miB, u"1.5 GB"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Limits::sizeText(c.bytes), c.text) << c.bytes;
}
