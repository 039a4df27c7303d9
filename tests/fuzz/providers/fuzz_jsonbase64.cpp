// The JSON span reader and the strict base64 codec on arbitrary bytes, with their invariants.
#include "foundation/base64.h"
#include "providers/rawjson.h"

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// Every value's text lies inside the document, and a container's children inside it.
void walk(const RawJson::Value &value, QByteArrayView document, int depth)
{
    const QByteArrayView raw = value.raw();
    if (raw.isEmpty() || raw.data() < document.data() || raw.data() + raw.size() > document.data() + document.size())
        __builtin_trap();
    if (value.isString())
        (void)value.toString();
    if (depth > 600)
        __builtin_trap(); // deeper than the reader allows
    for (const RawJson::Value &child : value.children()) {
        if (child.raw().data() < raw.data() || child.raw().data() + child.raw().size() > raw.data() + raw.size())
            __builtin_trap();
        walk(child, document, depth + 1);
    }
    (void)value["data"_L1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto doc = RawJson::parse(bytes)) {
        if (!doc->root().isObject() && !doc->root().isArray())
            __builtin_trap();
        walk(doc->root(), doc->bytes(), 0);
    }

    const QByteArray encoded = Base64::encode(bytes);
    if (encoded != bytes.toBase64())
        __builtin_trap();
    const auto decoded = Base64::decode(encoded);
    if (!decoded || *decoded != bytes)
        __builtin_trap();
    // Whatever the strict decoder accepts, Qt's own strict mode accepts with the same bytes.
    if (const auto strict = Base64::decode(bytes)) {
        const auto qt = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        if (!qt || qt.decoded != *strict)
            __builtin_trap();
    }
    return 0;
}
