#include "lineprinter.h"

#include "platform/log.h"

using namespace Qt::StringLiterals;

void LinePrinter::print(QStringView prefix, QByteArrayView utf8)
{
    Log::printUtf8(prefix.toUtf8(), utf8);
}

void LinePrinter::printBody(QStringView prefix, QByteArrayView body)
{
    if (body.isValidUtf8())
        print(prefix, body);
    else
        Log::print(prefix.toString() + u"no data"_s);
}
