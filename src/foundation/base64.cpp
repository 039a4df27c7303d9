#include "base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace Base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group, so three input bytes take two look-ups.
constexpr std::array<uint16_t, 4096> makePairTable()
{
    std::array<uint16_t, 4096> table{};
    for (unsigned i = 0; i < 4096; ++i) {
        const auto hi = static_cast<uint8_t>(alphabet[i >> 6]);
        const auto lo = static_cast<uint8_t>(alphabet[i & 63]);
        // Stored in memory order, little-endian: the first character in the low byte.
        table[i] = static_cast<uint16_t>(hi | (lo << 8));
    }
    return table;
}
constexpr auto pairTable = makePairTable();

// Any bit above the low 24 marks a character outside the alphabet.
constexpr uint32_t badValue = 0x01000000;

constexpr std::array<uint32_t, 256> makeDecodeTable(int shift)
{
    std::array<uint32_t, 256> table{};
    for (auto &entry : table)
        entry = badValue;
    for (uint32_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = i << shift;
    return table;
}
constexpr auto d0 = makeDecodeTable(18);
constexpr auto d1 = makeDecodeTable(12);
constexpr auto d2 = makeDecodeTable(6);
constexpr auto d3 = makeDecodeTable(0);

inline void putPair(char *out, uint32_t twelveBits)
{
    std::memcpy(out, &pairTable[twelveBits], 2);
}

} // namespace

qsizetype encodedSize(qsizetype size)
{
    return (size + 2) / 3 * 4;
}

char *encodeInto(QByteArrayView in, char *out)
{
    static_assert(std::endian::native == std::endian::little, "the pair table assumes little-endian order");
    const auto *p = reinterpret_cast<const uint8_t *>(in.data());
    qsizetype n = in.size();
    // Four groups (12 bytes in, 16 out) per round keeps the loop overhead low.
    while (n >= 12) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            putPair(out, v >> 12);
            putPair(out + 2, v & 0xfff);
            p += 3;
            out += 4;
        }
        n -= 12;
    }
    while (n >= 3) {
        const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        putPair(out, v >> 12);
        putPair(out + 2, v & 0xfff);
        p += 3;
        out += 4;
        n -= 3;
    }
    if (n == 1) {
        out[0] = alphabet[p[0] >> 2];
        out[1] = alphabet[(p[0] & 3) << 4];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (n == 2) {
        out[0] = alphabet[p[0] >> 2];
        out[1] = alphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
        out[2] = alphabet[(p[1] & 15) << 2];
        out[3] = '=';
        out += 4;
    }
    return out;
}

QByteArray encode(QByteArrayView in)
{
    QByteArray out(encodedSize(in.size()), Qt::Uninitialized);
    encodeInto(in, out.data());
    return out;
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype len = text.size();
    if (len % 4 != 0)
        return std::nullopt;
    if (len == 0)
        return QByteArray();
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    int padding = 0;
    if (s[len - 1] == '=')
        padding = s[len - 2] == '=' ? 2 : 1;
    const qsizetype fullQuads = len / 4 - (padding ? 1 : 0);
    QByteArray out(fullQuads * 3 + (padding ? 3 - padding : 0), Qt::Uninitialized);
    auto *o = reinterpret_cast<uint8_t *>(out.data());

    uint32_t bad = 0;
    qsizetype q = 0;
    // Errors are gathered per block rather than tested per character: the common case is valid.
    constexpr qsizetype blockBytes = 64;
    while (q + blockBytes <= fullQuads) {
        for (qsizetype k = 0; k < blockBytes; ++k) {
            const uint8_t *c = s + 4 * (q + k);
            const uint32_t v = d0[c[0]] | d1[c[1]] | d2[c[2]] | d3[c[3]];
            bad |= v;
            o[0] = static_cast<uint8_t>(v >> 16);
            o[1] = static_cast<uint8_t>(v >> 8);
            o[2] = static_cast<uint8_t>(v);
            o += 3;
        }
        if (bad & badValue)
            return std::nullopt;
        q += blockBytes;
    }
    for (; q < fullQuads; ++q) {
        const uint8_t *c = s + 4 * q;
        const uint32_t v = d0[c[0]] | d1[c[1]] | d2[c[2]] | d3[c[3]];
        bad |= v;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
    }
    if (padding) {
        const uint8_t *c = s + len - 4;
        if (padding == 2) {
            const uint32_t v = d0[c[0]] | d1[c[1]];
            bad |= v;
            o[0] = static_cast<uint8_t>(v >> 16);
        } else {
            const uint32_t v = d0[c[0]] | d1[c[1]] | d2[c[2]];
            bad |= v;
            o[0] = static_cast<uint8_t>(v >> 16);
            o[1] = static_cast<uint8_t>(v >> 8);
        }
    }
    if (bad & badValue)
        return std::nullopt;
    return out;
}

} // namespace Base64
