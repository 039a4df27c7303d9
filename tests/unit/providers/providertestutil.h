#pragma once

#include "providers/aiprovider.h"
#include "providers/geminireply.h"
#include "providers/providererror.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// A key no output of these tests may ever contain.
inline const QString testKey = QStringLiteral("qw-test-KEY-9f1c7d2e");

// Runs the request to its end, keeping the event loop running, and throws what it throws.
// (QCoro::waitFor would wait forever on a task that throws.)
inline AIResponse awaitResponse(QCoro::Task<AIResponse> task)
{
    QEventLoop loop;
    std::optional<AIResponse> result;
    std::exception_ptr error;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> runner = run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

// A Gemini reply parsed and resolved as the provider does it, with `services` for the image work.
inline AIResponse readGeminiReply(int status, const QByteArray &body, const GeminiReply::Services &services = {})
{
    auto reading = std::make_shared<const GeminiReply::Reading>(GeminiReply::parse(status, body));
    return awaitResponse(GeminiReply::resolve(reading, services));
}

// The error of type E that `call` throws; fails the test when it throws nothing or another type.
template<typename E>
std::optional<E> errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error thrown";
    return std::nullopt;
}

inline QJsonObject jsonObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Starts a local server and points the Gemini base address at it for the test's lifetime.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        qputenv("QUILLWRIGHT_GEMINI_BASE_URL", server.baseUrl().toUtf8());
    }
    void TearDown() override { qunsetenv("QUILLWRIGHT_GEMINI_BASE_URL"); }

    TestServer server;
};
