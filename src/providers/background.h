#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>
#include <variant>

// Runs `work` on the shared thread pool and awaits it without blocking the calling thread.
// An exception thrown by the work is thrown again at the co_await, with its own type.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> runInBackground(Work work)
{
    using Result = std::invoke_result_t<Work>;
    using Outcome = std::variant<Result, std::exception_ptr>;
    Outcome outcome = co_await QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return work();
        } catch (...) {
            return std::current_exception();
        }
    });
    if (auto *failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    co_return std::get<Result>(std::move(outcome));
}
