/*
 * Checks the project's own Base64 codec, the strict `RawJson` reader and the `JsonBody` builder.
 * Encoding is compared against Qt's `toBase64` over sizes chosen around remainders and block
 * boundaries. Decoding must refuse any deviation from canonical padded Base64. `RawJson` is held
 * to the exact JSON grammar with an object or array at the top, keeps the raw text of each value
 * and refuses very deep nesting with an error message. `JsonBody` output is read back through Qt's
 * parser, to show that strings and binary payloads survive escaping.
 */
#include "foundation/base64.h"
#include "providers/jsonbody.h"
#include "providers/rawjson.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {

TEST(Base64Test, MatchesQtForEverySizeRemainder)
{
    // A fixed seed makes every failing size reproduce with the same bytes.
    QRandomGenerator random(42);
    // The sizes cover every remainder modulo 3, from zero up; 191 to 194 sit on both sides of 192,
    // a multiple of 3; and 4096 and 100001 are long enough to reach any bulk path.
    for (int size : {0, 1, 2, 3, 4, 5, 11, 12, 13, 191, 192, 193, 194, 4096, 100001}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.generate());
        const QByteArray encoded = Base64::encode(bytes);
        EXPECT_EQ(encoded, bytes.toBase64()) << size;
        // `encodedSize` must predict the length without encoding anything: 4 bytes make two
        // 4-character groups, the second padded, so 8 characters.
        EXPECT_EQ(Base64::encodedSize(size), encoded.size());
        const auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << size;
        EXPECT_EQ(*decoded, bytes) << size;
    }
}

TEST(Base64Test, DecodingIsStrict)
{
    // "QUJD" is a full group of three bytes, "QUI=" carries one pad and gives two bytes, "QQ=="
    // carries two pads and gives one byte, and empty input decodes to an empty array rather than
    // failing.
    EXPECT_EQ(Base64::decode("QUJD"), QByteArray("ABC"));
    EXPECT_EQ(Base64::decode("QUI="), QByteArray("AB"));
    EXPECT_EQ(Base64::decode("QQ=="), QByteArray("A"));
    EXPECT_EQ(Base64::decode(""), QByteArray(""));
    // Invalid characters anywhere, including in a long run that takes the block path.
    QByteArray longText = QByteArray("QUJD").repeated(300);
    // 300 repeats of four characters make 1200 characters, so position 700 sits deep inside, where
    // a per-character check alone would not reach it.
    longText[700] = '*';
    // Each of these is refused: a length that is not a multiple of 4, a newline or space, the
    // URL-safe `-` and `_`, too many pads, a pad before data, data after padding, and a non-ASCII
    // byte.
    for (const QByteArray &text : {QByteArray("QUJ"), QByteArray("QUJD\n"), QByteArray("QU JD"), QByteArray("QUJ-"),
                                   QByteArray("QU_D"), QByteArray("Q==="), QByteArray("===="), QByteArray("QQ=A"),
                                   QByteArray("QQ==QUJD"), QByteArray("QUJ\xc3"), longText})
        EXPECT_FALSE(Base64::decode(text)) << text.left(40).toStdString();
}

// The grammar of RFC 8259 with an object or array at the top, as the services write it. Where Qt's
// reader is laxer (a bare "1.", ".5", an unknown escape, a raw tab) this reader refuses.
TEST(RawJsonTest, AcceptsExactlyTheJsonGrammar)
{
    // Each case pairs an input with whether it must parse; a duplicate key is valid grammar, while
    // a trailing comma, a leading zero, a bare scalar at the top, a raw tab inside a string and
    // invalid UTF-8 are not.
    const std::pair<QByteArray, bool> cases[] = {
        {R"({})", true},
        {R"([])", true},
        {R"( { "a" : [1, -2.5e+3, true, false, null, "x\u00e9\n"] } )", true},
        {R"({"a":{"b":{"c":[[]]}}})", true},
        {R"([1e5, 0, -0, 0.0e-0, 1E+2])", true},
        {R"({"k":"v","k":"w"})", true},
        {R"(["\/\b\f\r\t\\\""])", true},
        {"[\"caf\xc3\xa9\"]", true},
        {R"({"a":1,})", false},
        {R"([1,])", false},
        {R"({"a" 1})", false},
        {R"({a:1})", false},
        {R"([01])", false},
        {R"([1.])", false},
        {R"([.5])", false},
        {R"([-])", false},
        {R"(["\x"])", false},
        {R"(["\u12"])", false},
        {"[\"tab\there\"]", false},
        {R"([1] [2])", false},
        {R"({"a":1}})", false},
        {R"([tru])", false},
        {R"(5)", false},
        {R"("s")", false},
        {"", false},
        {"  ", false},
        {R"({"a":"b)", false},
        {"[\"\xff\"]", false},
        {R"([1e])", false},
        {R"([-01])", false},
        {R"([1,,2])", false},
        {R"({"a":1 "b":2})", false},
    };
    // Only acceptance is checked here, and the input is printed when a case fails.
    for (const auto &[input, valid] : cases)
        EXPECT_EQ(RawJson::parse(input).has_value(), valid) << input.toStdString();
}

TEST(RawJsonTest, ValuesAndRawText)
{
    const auto doc = RawJson::parse(R"( {"a": [ 1, {"b":"c\"d"} ], "a\u0062": "esc", "n": null, "a": "last"} )");
    ASSERT_TRUE(doc);
    const RawJson::Value root = doc->root();
    EXPECT_TRUE(root.isObject());
    EXPECT_EQ(root["a"_L1].toString(), u"last"_s); // the last of repeated keys
    EXPECT_EQ(root["ab"_L1].toString(), u"esc"_s); // a key written with an escape
    // A `null` member is present and valid but is not a string, while a key that is absent gives
    // an invalid value.
    EXPECT_TRUE(root["n"_L1].isValid());
    EXPECT_FALSE(root["n"_L1].isString());
    EXPECT_FALSE(root["missing"_L1].isValid());
    // Indexing a string value by key gives an invalid value rather than failing.
    EXPECT_FALSE(root["a"_L1]["x"_L1].isValid());
    const auto doc2 = RawJson::parse(R"({"list": [ 1, {"b":"c\"d"} ]})");
    const RawJson::Value list = doc2->root()["list"_L1];
    // `raw()` is the exact slice of the input, so the inner spaces and the backslash escape are
    // kept as written.
    EXPECT_EQ(list.raw(), QByteArrayView(R"([ 1, {"b":"c\"d"} ])"));
    // The list holds a number next to an object, so it is not an array of objects, although it has
    // two children.
    EXPECT_FALSE(list.isArrayOfObjects());
    EXPECT_EQ(list.size(), 2);
    // `toString` and `toUtf8` both unescape, so the escaped quote comes back as a bare `"`.
    EXPECT_EQ(list.children().at(1)["b"_L1].toString(), u"c\"d"_s);
    EXPECT_EQ(list.children().at(1)["b"_L1].toUtf8(), QByteArray("c\"d"));
}

TEST(JsonBodyTest, StringsAndPayloadsReadBackExactly)
{
    QString text = u"quote \" backslash \\ slash / café 🎉 "_s;
    // Every control character from 0 to 0x1F is appended, so each one must be escaped for Qt's
    // parser to accept the result.
    for (char16_t c = 0; c < 0x20; ++c)
        text += QChar(c);
    // Nine bytes, including a NUL and 0xFF, which a text path would not carry unchanged.
    const QByteArray payload("\x00\xff binary", 9);
    JsonBody body;
    // `raw` inserts text as it is, `string` adds a quoted and escaped string, and `base64` adds
    // the payload encoded; the chain builds one object with three members.
    body.raw(R"({"text":)").string(text).raw(R"(,"data":)").base64(payload).raw(R"(,"n":1.5})");
    const QByteArray json = body.build();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object[u"text"_s].toString(), text);
    EXPECT_EQ(QByteArray::fromBase64(object[u"data"_s].toString().toLatin1()), payload);
    EXPECT_EQ(object[u"n"_s].toDouble(), 1.5);
}

TEST(RawJsonTest, DeepNestingIsRefusedNotCrashed)
{
    // 100,000 open brackets followed by 100,000 close brackets must be refused with a message set,
    // rather than exhausting the stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QString error;
    EXPECT_FALSE(RawJson::parse(deep, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
